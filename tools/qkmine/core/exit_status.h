// qkmine's exit statuses: 0 success, 1 failure, 2 bad usage, 3 no GPU
// visible where the command needs one; `mine` also 4 when a device hung (it
// exits from inside the run), 5 when records could not be written (stdout
// closed) and 128 + the signal on a second SIGINT or SIGTERM.
#pragma once

namespace qkmine {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoGpu = 3;
constexpr int kExitHung = 4;
constexpr int kExitOutputLost = 5;

}  // namespace qkmine
