#pragma once

// The whole program: start-up, the road its command line chooses, teardown; returns the exit
// code (0, -1, or -2 when the engine cannot be bound).
int runProgram(int argc, char** argv);
