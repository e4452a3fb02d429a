/*
 * Serves a Windows named pipe that never sends a byte, for the checks that a
 * script named by a pipe is refused without waiting on it.
 *
 *   pipe_holder NAME
 *
 * Creates \\.\pipe\NAME, prints "ready" and takes clients until it is ended.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pipe_holder NAME\n");
        return 2;
    }
    char name[256];
    if ((size_t)snprintf(name, sizeof name, "\\\\.\\pipe\\%s", argv[1]) >= sizeof name)
        return 2;
    for (int first = 1;; first = 0) {
        /* A new instance for each client; the connected ones stay open. */
        HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 0, 0, 0, NULL);
        if (pipe == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "pipe_holder: cannot create %s: error %lu\n", name, GetLastError());
            return 1;
        }
        if (first) {
            printf("ready\n");
            fflush(stdout);
        }
        if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED)
            CloseHandle(pipe);
    }
}
