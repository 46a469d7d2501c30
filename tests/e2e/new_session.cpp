// `new_session PROGRAM ARG...`: runs PROGRAM in a session of its own, so without a controlling terminal, waits for
// it and ends as it ended. util-linux's `setsid -w` does the same, on Linux only.
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) { return 2; }
    const pid_t child = fork();
    if (child < 0) { return 126; }
    if (child == 0) {
        (void)setsid();  // the child of a fork leads no group: this cannot fail
        (void)execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) { return 126; }
    }
    if (WIFSIGNALED(status)) {
        (void)signal(WTERMSIG(status), SIG_DFL);
        (void)raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
