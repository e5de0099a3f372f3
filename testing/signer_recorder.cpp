/*
 * Builds the recorder as /bin/sh script text and writes it with mode 0755, so it can be run as a
 * program.
 */
#include "testing/signer_recorder.h"

#include "testing/files.h"
#include "testing/signer_process.h"

namespace corvan_testing {

core::Result<void> write_signer_recorder(const std::string& path, const std::string& record_dir,
                                         RecorderOptions options) {
  // dir opens a single quote that each use closes after the file name (for example '/r/argc'), so
  // a record_dir with spaces stays one shell word.
  const std::string dir = "'" + record_dir + "/";
  std::string script = "#!/bin/sh\n";
  script += "echo $# > " + dir + "argc'\n";
  script += "/bin/cat /proc/$$/environ > " + dir + "environ'\n";
  script += "echo $$ > " + dir + "pid.tmp' && /bin/mv " + dir + "pid.tmp' " + dir + "pid'\n";
  if (options.wait_for_go) script += "while [ ! -e " + dir + "go' ]; do /bin/sleep 0.01; done\n";
  if (options.copy_input) {
    script += "/usr/bin/tee " + dir + "input' | '" + signer_program() + "'\n";
  } else {
    script += "exec '" + signer_program() + "'\n";
  }
  return write_file(path, script, 0755);
}

}  // namespace corvan_testing
