// Number upload: writes one number to info_number.data in the working
// directory and copies the file with scp into ~/info/ of the upload account
// on the upload host (build settings ROBOT_UPLOAD_ACCOUNT, ROBOT_UPLOAD_HOST).
#ifndef ROBOT_SERVER_H
#define ROBOT_SERVER_H

// The copy never prompts (scp runs in batch mode: a host key not yet known
// or a login that wants a password fails) and gives up on a host that does
// not answer within 10 s.
// Returns -1 when the file cannot be opened for writing (then nothing is
// run); otherwise the copy's wait status as system() reports it: 0 when scp
// ended with exit status 0, the status of exit 127 when scp could not be
// run, of exit 128 + n when scp was killed by signal n, -1 when no process
// could be started.
int server_info_number(int number);

#endif
