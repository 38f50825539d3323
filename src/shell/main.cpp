/*
 * Entry point; returns whatever RunApplication makes of the arguments.
 */
#include "shell/application.h"

int main(int argc, char** argv) {
  return tavirel::shell::RunApplication(argc, argv);
}
