// SPDX-License-Identifier: MIT
#pragma once
// Directory enumeration by wildcard mask, one name at a time, in the byte order of the names, each
// name the bytes the file system holds. Hidden entries
// (a name beginning with
// ".") and system entries (neither a regular file nor a folder: devices, FIFOs, sockets, dangling
// links) are never returned, and neither is a symbolic link to a folder, so a walk never leaves
// the tree it was started on.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brixamo {

// Number of the error raised when a folder cannot be read.
inline constexpr std::int32_t kErrPathAccess = 75;

class DirectoryEnum {
  public:
    enum class Kind { Files, FilesAndFolders };

    // mask: the folder, "/", then a wildcard for the names. "*.*" matches every name, with or
    // without a dot; any other wildcard matches as fnmatch does (case-sensitive). An empty or
    // missing folder gives no names. Raises RaisedError when an existing folder cannot be read.
    DirectoryEnum(std::string_view mask, Kind kind);
    // The names of the folder below (bytes, "" for base itself) the open folder base, entered
    // without following a symbolic link: a folder gone or no longer a folder gives no names, a
    // link in its place raises. shown names the folder in an error.
    DirectoryEnum(int base, std::string_view below, std::string shown, std::string_view wildcard, Kind kind);
    ~DirectoryEnum();
    DirectoryEnum(const DirectoryEnum&) = delete;
    DirectoryEnum& operator=(const DirectoryEnum&) = delete;

    // The next matching name (no folder part), or false when there is none left.
    // Raises RaisedError when reading the folder fails part-way.
    bool next(std::string& name);
    // Whether the name next() gave last is a folder (never a link to one).
    bool isFolder() const;
    // Whether name matches wildcard as a mask's wildcard does.
    static bool Matches(std::string_view wildcard, std::string_view name);

  private:
    void start(std::string_view wildcard, Kind kind, int folder, int err);  // err: why folder is -1
    void list();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brixamo
