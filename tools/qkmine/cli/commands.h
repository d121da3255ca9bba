// qkmine's commands. Each returns the process exit status
// (core/exit_status.h).
#pragma once

#include "tools/qkmine/cli/command_line.h"
#include "tools/qkmine/core/exit_status.h"

namespace qkmine {

CommandSpec commit_command();
CommandSpec mine_command();
CommandSpec verify_command();
CommandSpec bench_command();
CommandSpec selftest_command();
CommandSpec devices_command();
CommandSpec tune_command();

}  // namespace qkmine
