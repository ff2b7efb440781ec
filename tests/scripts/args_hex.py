#!/usr/bin/env python3
"""Prints its arguments on one line, each as the hex of its bytes, separated
by blanks, so that a test sees exactly what every argument held."""
import os
import sys

print(" ".join(os.fsencode(a).hex() for a in sys.argv[1:]))
