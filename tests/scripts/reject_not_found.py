#!/usr/bin/env python3
"""A set_field_from_command command for the tests: argument 1 names the log
fields (joined by commas), the others are the entry's values in that order.
Prints the page in upper case, or nothing for an entry whose server response
is 404 (which makes the filter reject that entry)."""
import sys

names = sys.argv[1].split(",")
values = dict(zip(names, sys.argv[2:]))
if values.get("server response") != "404":
    print(values.get("page", "").upper())
