#include <exception>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "platform/own_process.h"
#include "platform/process_end.h"
#include "platform/process_hardening.h"

int main(int argc, char** argv) {
  try {
    // Passwords and recovery words pass through the engine on their way to the signer: no lazy binding
    // may save registers that held them, no core file take them along, no debugger of the same user read them.
    platform::bind_symbols_now(argv);
    platform::harden_process();
    // A burst of websites' requests must not leave its peak behind in the allocator's heaps.
    platform::return_large_blocks_when_freed();
    // A signer that has gone must fail the write to its pipe, never end the engine by a signal.
    platform::ignore_broken_pipe();
    const platform::SystemEnvironment environment;
    platform::PosixFileSystem files;
    const platform::SystemClock clock;
    platform::FdLineWriter output(1);
    auto own_executable = platform::own_executable_path();
    engine::engine_main(engine::Surroundings{
        .args = std::vector<std::string>(argv, argv + argc),
        .environment = environment,
        .files = files,
        .clock = clock,
        .own_executable = own_executable ? std::optional<std::string>(std::move(*own_executable)) : std::nullopt,
        .host_input = 0,
        .output = output,
        .timings = {},
    });
  } catch (const std::exception& e) {
    // Other threads may still run: end at once rather than run destructors under them.
    platform::end_process(engine::fatal_status, std::string("engine: internal error: ") + e.what() + "\n");
  } catch (...) {
    platform::end_process(engine::fatal_status, "engine: internal error\n");
  }
}
