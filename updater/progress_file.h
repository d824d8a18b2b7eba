// The writer of the progress file, kept open for the run.
#pragma once

#include <sys/types.h>

#include <string>

#include "owner/owner.h"

// The progress file stays open for the run. The flash phase reports after
// every chunk it writes or verifies: thousands of records of which a few
// dozen differ, and opening, checking and closing the file for each cost
// more than a third of the bare copy. Each record is still written under
// the file's lock, taken and released around that one write, so a reader
// that takes the lock waits for one record at most; and a record is left
// out only when the file holds exactly that record already.
//
// What the file holds, and whether its name still leads to it, is known
// from the last look at both (the name, then the content), for as long as
// the kernel reports no change to the file since: an inotify watch on the
// open file itself, asked without waiting before every record. Any change
// (a write, ours included; a removal or a rename over the name, which
// takes the file's last name; a move) makes the next record look again: a
// file removed or replaced is opened again (or made again, an entry
// planted at the name removed first), and a record the file no longer
// holds is written again. Without inotify every record looks.
class UPDTProgressFile {
public:
    UPDTProgressFile(const char *szPath, bool watch);
    void Write(const char *szRecord);

private:
    // True when the file is open and watched and nothing happened to it
    // since the last look; otherwise the reported changes are consumed, and
    // the caller looks.
    bool Unchanged();
    bool StillAtItsName() const;
    bool Reopen();
    // Without the lock: a record being written by someone else at this
    // moment reads as different, and ours is written again.
    bool Holds(const std::string &record) const;

    const char *path_;
    owner::UniqueFd fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    owner::UniqueFd notify_;
    int watch_ = -1;
    std::string last_;  // what the file holds, as of the last look or our last write
};
