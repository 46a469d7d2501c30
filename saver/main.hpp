// Process start-up, shutdown and the report of an error that escapes to the top.
#pragma once

namespace saver {

// Module start-up in its fixed order: the standard output stream, then, last, the console module.
void adainit();

// Shutdown clean-up: the standard output stream's last line end, then the console back-end's release. Runs at
// most once per run.
void adafinal();

// What main does: stores its arguments (nothing reads them), then adainit, the main procedure, adafinal. Returns
// the exit status: 0, or 1 after writing the report of an error that escaped, to standard error. Last of all, on
// either path, the console back-end gives the console back what it set for the run.
int run_main(int argc, char** argv, char** envp, void (&main_procedure)());

// The saver's main: run_main with orvexss.
int run_main(int argc, char** argv, char** envp);

}  // namespace saver
