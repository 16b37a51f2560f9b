// The synthtool commands. Each takes its own argv (argv[0] is the command
// name), writes its results, and returns the exit status; failures are
// thrown as UsageError or ToolError (cli.h).
#pragma once

namespace synthtool {

int renderCommand(int argc, char** argv);
int playCommand(int argc, char** argv);
int infoCommand(int argc, char** argv);
int compileCommand(int argc, char** argv);
int decompileCommand(int argc, char** argv);
int analyzeCommand(int argc, char** argv);
int plotCommand(int argc, char** argv);

}  // namespace synthtool
