// SPDX-License-Identifier: MIT
#pragma once
// Temporaries, and the signal handler that must not leave them behind. A file being written has no
// name at all where the file system allows (O_TMPFILE). Where it does not, and for the instant an
// unnamed file waits under a hidden name to be renamed over an older one, the temporary is a hidden
// ".brixamo-<pid>-<hex>.tmp" in its folder. Each such name is registered for the handler before it
// exists and stays registered until it is gone, and SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every
// registered name before the process ends; from that sweep on no new name is made. Only SIGKILL can
// leave one, and the first run that enters the folder after that process is gone removes it
// (removeDeadTemporaries).
//
// SIGINT is first offered to a hook (setInterruptHook), which may take it and let the run go on.

#include <cstdint>
#include <string>

namespace brixamo::cab {

// A file of no name in folder (O_TMPFILE), opened with access (O_WRONLY or O_RDWR) and the mode the
// umask leaves of 0666. -1 with errno; EOPNOTSUPP where the file system cannot make one or tests
// switched them off (setUnnamedTemporariesAllowed).
int makeUnnamedFile(int folder, int access);
// Gives the unnamed file fd the name `name` in folder; -1 with errno (EEXIST when the name is
// taken, EXDEV when folder lies on another file system).
int linkUnnamedFile(int fd, int folder, const char* name);

// One hidden name of ours in a folder, registered for the signal handler from before it exists
// until it is gone. The folder's descriptor must outlive the name.
class NamedTemporary {
  public:
    NamedTemporary() = default;
    ~NamedTemporary() { remove(); }
    NamedTemporary(const NamedTemporary&) = delete;
    NamedTemporary& operator=(const NamedTemporary&) = delete;

    // Creates a new empty file under a fresh hidden name in folder, opened with access (O_WRONLY
    // or O_RDWR) and mode as the umask narrows it. The descriptor, or -1 with errno (ECANCELED
    // once a fatal signal's sweep has begun).
    int create(int folder, int access, int mode = 0666);
    // Gives the unnamed file fd a fresh hidden name in folder. false with errno, as create, or as
    // linkUnnamedFile (EXDEV included).
    bool link(int fd, int folder);

    bool named() const { return slot_ != nullptr; }
    int folder() const { return folder_; }
    const char* name() const { return name_; }
    // The name is gone by other means (renamed over its target): the handler may forget it.
    void forget();
    // Removes the name, if any, and forgets it.
    void remove();

  private:
    template <typename Make>
    bool make(int folder, Make makeAt);

    struct TemporarySlot* slot_ = nullptr;
    int folder_ = -1;
    char name_[64] = {};
};

// A file for the run's own scratch data, in the temporary folder (TMPDIR, else /tmp): unnamed where
// the file system allows, else made under a registered hidden name that is removed at once, so
// nothing of it stays behind whatever ends the process. -1 with errno.
int openScratchFile();

// Removes, once per folder and process, the hidden temporaries that runs killed in the instant
// between naming a file and renaming it over its target left in folder: only files of our own
// pattern, owned by this user, whose writer is gone.
void removeDeadTemporaries(int folder);

// SIGINT is offered to hook first, inside the signal handler (so it may only do what a handler
// may, such as write to a pipe): when it returns true the interrupt is taken and the run goes on;
// otherwise, and with no hook, the interrupt ends the process as SIGTERM does, removing named
// temporaries. nullptr removes the hook.
void setInterruptHook(bool (*hook)());
// How many interrupts a hook took: whoever processes events between files should then do so at
// once, not at their usual pace.
std::uint32_t interruptsTaken();

// For tests: false makes every new temporary a named one, as on a file system without O_TMPFILE.
void setUnnamedTemporariesAllowed(bool allowed);

}  // namespace brixamo::cab
