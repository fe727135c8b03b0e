// SPDX-License-Identifier: MIT
#pragma once
// Who an extraction reports to, and who decides what becomes of each file: the cabinets opened, each
// file before it is written (pass over it, write it at a target, or stop), the next cabinet of a set
// when a folder runs on into it, and each file once it is complete under its name. Every call comes
// on the thread that runs the walk, one file at a time in the cabinet's order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brixamo::cab {

// A cabinet of the walk: one opened, or the next one of its set being asked for.
struct CabinetInfo {
    const std::string& folder;  // where the cabinet lies (or the current one, when asked for), ending in "/"
    const std::string& file;    // its file name
    const std::string& disk;    // the disk it is on, as the previous part names it; "" for one opened
    std::uint16_t setId = 0;
    std::uint16_t number = 0;  // its place in the set, from 0
};

// A file of the cabinet, before it is written.
struct FileInCabinet {
    const std::string& name;  // a safe relative path, "/" between folders
    std::uint32_t size = 0;
    std::uint16_t date = 0;  // DOS date and time, and the stored attributes
    std::uint16_t time = 0;
    std::uint16_t attribs = 0;
    const std::string& cabinetPath;  // the cabinet whose records name it
};

// Where a file goes, split once by whoever names it: the destination, the folder the run extracts
// into (opened as given: it may be a link the user made), and the file's name below it, whose
// folders are entered without following links. Kept as one path and where the name below begins,
// so that neither a join nor a split is needed again for the file.
class Target {
  public:
    Target() = default;
    // relative below destination ("" for the current folder).
    static Target below(std::string_view destination, std::string_view relative) {
        std::string path(destination);
        if (!path.empty() && path.back() != '/') path += '/';
        const std::size_t at = path.size();
        path += relative;
        return {std::move(path), at};
    }
    // A path that names no destination of the run: its own folder is the destination.
    static Target inItsFolder(std::string path) {
        const std::size_t at = path.rfind('/') + 1;  // npos + 1 is 0
        return {std::move(path), at};
    }
    // path is a destination and then, from relativeAt on, the name below it.
    Target(std::string path, std::size_t relativeAt) : path_(std::move(path)), relativeAt_(relativeAt) {}

    bool empty() const { return path_.empty(); }
    const std::string& path() const { return path_; }
    std::string_view destination() const { return std::string_view(path_).substr(0, relativeAt_); }
    std::string_view relative() const { return std::string_view(path_).substr(relativeAt_); }
    // The folders of relative ("" for a file right in the destination), and the file's name.
    std::string_view folder() const {
        const std::size_t at = leafAt();
        return at == relativeAt_ ? std::string_view()
                                 : std::string_view(path_).substr(relativeAt_, at - 1 - relativeAt_);
    }
    const char* leaf() const { return path_.c_str() + leafAt(); }
    // Where leaf begins in path: after the last "/" of relative, or where relative does.
    std::size_t leafAt() const {
        const std::size_t slash = path_.rfind('/');
        return slash == std::string::npos || slash < relativeAt_ ? relativeAt_ : slash + 1;
    }

  private:
    std::string path_;
    std::size_t relativeAt_ = 0;
};

// What becomes of a file announced.
struct FileDecision {
    enum class Kind : std::uint8_t { Skip, Write, Stop };
    Kind kind = Kind::Stop;
    Target target;  // with Write: where the file goes; empty stops the walk

    static FileDecision skip() { return {Kind::Skip, {}}; }
    static FileDecision write(Target target) { return {Kind::Write, std::move(target)}; }
    static FileDecision stop() { return {Kind::Stop, {}}; }
};

// Where the next cabinet of a set is to be looked for.
struct NextCabinet {
    enum class Kind : std::uint8_t { Look, Missing, Stop };
    Kind kind = Kind::Stop;
    std::string folder;  // with Look: the folder to look in; empty for beside the current one
};

class ExtractListener {
  public:
    virtual ~ExtractListener() = default;
    // A cabinet was opened and its files follow; false stops the walk.
    virtual bool cabinetOpened(const CabinetInfo& cabinet) = 0;
    virtual FileDecision fileInCabinet(const FileInCabinet& file) = 0;
    // A folder runs on into the set's next part, described by next.
    virtual NextCabinet needNextCabinet(const CabinetInfo& next) = 0;
    // The file called name is complete at target; false stops the walk.
    virtual bool fileExtracted(const std::string& target, const std::string& name) = 0;
};

}  // namespace brixamo::cab
