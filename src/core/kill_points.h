// kill_points: the steps at which a test may have the engine killed, to prove
// that a run stopped at any point loses and doubles nothing. With the
// environment variable BRINDLE_TEST_KILL_AT_STEP set to N, the Nth step the
// process passes sends it SIGKILL; without it a step costs one load of a flag.
// The count is one atomic shared by every thread.
#pragma once

// A step: a file committed or removed, a folder swapped, a block of log read.
void kill_point();

// Kills the process at the given step from now (0: never), in place of the
// variable: for a test's child process that runs a build in itself.
void arm_kill_point(long long step);
