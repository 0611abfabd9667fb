/*
 * Runs the service through Program::Main, whose result becomes the exit code.
 */
#include "service/program.h"

int main(int argc, char** argv) { return orv::service::Program::Main(argc, argv); }
