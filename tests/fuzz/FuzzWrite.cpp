// SPDX-License-Identifier: MIT
#include "FuzzWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/cab/common/Format.h"
#include "platform/cab/common/Names.h"
#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/cab/write/Writer.h"

namespace brixamo::fuzz {

namespace {

// What the writer's failure record says, without the compressor object's words (which live above
// the format library): the problem's number, the name and the system's or the exception's words.
std::string whatFailed(const cab::Failure& f) {
    std::string text = "problem " + std::to_string(static_cast<int>(f.problem)) + " (" + f.name + ")";
    if (f.sysError != 0) text += ": " + std::string(std::strerror(f.sysError));
    if (!f.detail.empty()) text += ": " + f.detail;
    return text;
}

struct Workspace {
    std::string root;
    Workspace() {
        // tmpfs when there is one: the writer syncs its cabinet, which a disk would make slow.
        char shm[] = "/dev/shm/brixamo-fuzzw-XXXXXX";
        char tmp[] = "/tmp/brixamo-fuzzw-XXXXXX";
        if (::mkdtemp(shm))
            root = shm;
        else if (::mkdtemp(tmp))
            root = tmp;
        else
            root = "/tmp";
    }
    ~Workspace() {
        clear();
        ::rmdir(root.c_str());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(root.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.push_back(e->d_name);
            }
            ::closedir(d);
        }
        return out;
    }
    void clear() const {
        for (const std::string& n : names()) ::unlink((root + "/" + n).c_str());
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

struct Source {
    std::string name;  // as given to the writer: "/" between folders
    std::vector<std::uint8_t> bytes;
};

// The name a reader gives a stored name back under: its bytes as text (UTF-8 where they are, else
// Windows-1252), made safe (no root, no drive, no ".." component).
std::string readBackName(const std::string& stored, bool flaggedUtf8) {
    return cab::safeRelativePath(cab::storedNameToUtf8(stored, flaggedUtf8));
}

// A name given with "/" as the writer stores it, and as a reader then gives it back.
std::string storedOf(const std::string& name) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    return stored;
}

std::string readBackOf(const std::string& name) {
    const std::string stored = storedOf(name);
    return readBackName(stored, cab::isValidUtf8(stored));
}

// Whether the writer's reason for refusing a file holds, judged from the input alone and from the
// read-back names of the files it took before (read-back name -> name given): a name the format
// cannot hold, one no reader can put back as a file of its own, or a file larger than a folder. A
// refusal for any other reason, or for a reason that is not so, is a fault; "" when it holds.
}  // namespace

std::string wrongRefusal(const cab::Failure& f, const std::string& name, std::uint64_t size,
                         const std::vector<std::string>& acceptedBefore, std::uint64_t folderCapacity) {
    using P = cab::Problem;
    std::map<std::string, std::string> taken;  // read-back name -> the name given
    for (const std::string& before : acceptedBefore) taken.emplace(readBackOf(before), before);
    const std::string stored = storedOf(name);
    const std::string back = readBackOf(name);
    const auto earlier = taken.find(back);
    bool holds = false;
    switch (f.problem) {
        case P::NameHasBackslash:  // inside a cabinet it separates folders
            holds = name.find('\\') != std::string::npos;
            break;
        case P::NameUnstorable:  // nothing to store, a zero byte, or nothing left once made safe
            holds = name.empty() || name.find('\0') != std::string::npos || back.empty();
            break;
        case P::NameTooLong:
            holds = stored.size() > cab::kMaxNameLength;
            break;
        case P::NameIsDrivePath:  // "c:/x" would come back one level up, as "x"
            holds = name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
                    name[2] == '/';
            break;
        case P::NameTaken:
            holds = earlier != taken.end() && earlier->second == name;
            break;
        case P::NameTwin:  // another name that reads back as this one, named in the failure
            holds = earlier != taken.end() && earlier->second != name && earlier->second == f.detail;
            break;
        case P::FileTooLarge:
            holds = size > folderCapacity;
            break;
        default:
            break;
    }
    return holds ? std::string() : "a file was refused wrongly: " + whatFailed(f) + "\n";
}

namespace {

std::vector<Source> parseTree(const std::uint8_t* data, std::size_t size) {
    std::vector<Source> files;
    std::size_t pos = 0;
    constexpr std::size_t kMaxTotal = 4u << 20;  // keeps one run quick
    std::size_t total = 0;
    while (pos < size && files.size() < 64) {
        Source s;
        const std::size_t nameLen = std::min<std::size_t>(data[pos], size - pos - 1);
        ++pos;
        s.name.assign(reinterpret_cast<const char*>(data + pos), nameLen);
        pos += nameLen;
        if (pos + 3 > size) {
            files.push_back(std::move(s));
            break;
        }
        const std::size_t len = std::min<std::size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 3);
        const std::size_t repeats = 1 + data[pos + 2] % 128;
        pos += 3;
        for (std::size_t r = 0; r < repeats && total + len <= kMaxTotal; ++r, total += len)
            s.bytes.insert(s.bytes.end(), data + pos, data + pos + len);
        pos += len;
        files.push_back(std::move(s));
    }
    return files;
}

bool writeSource(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok =
        bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

class Collect final : public cab::ByteSink {
  public:
    explicit Collect(std::vector<std::uint8_t>& out) : out_(out) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return cab::Error::None;
    }

  private:
    std::vector<std::uint8_t>& out_;
};

std::string readBack(const std::string& path, const std::vector<Source>& files) {
    cab::Error e = cab::Error::None;
    std::unique_ptr<cab::Cabinet> cabinet = cab::Cabinet::open(path, e);
    if (!cabinet) return std::string("the cabinet written does not open: ") + cab::errorName(e) + "\n";
    if (cabinet->files().size() != files.size()) return "the cabinet holds another number of files\n";
    std::vector<cab::FolderParts> parts(cabinet->folders().size());
    std::vector<std::unique_ptr<cab::FolderStream>> streams;
    for (std::size_t f = 0; f < parts.size(); ++f) {
        parts[f].segments.push_back({cabinet.get(), f});
        streams.push_back(std::make_unique<cab::FolderStream>(parts[f], nullptr));
    }
    std::set<std::string> readBackNames;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const cab::FileRecord& r = cabinet->files()[i];
        std::string stored = files[i].name;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        if (r.name != stored) return "file " + std::to_string(i) + " is stored under another name\n";
        if ((r.attribs & cab::kAttribNameIsUtf8) && !cab::isValidUtf8(r.name))
            return "a name flagged UTF-8 is not UTF-8\n";
        const std::string back = readBackName(r.name, (r.attribs & cab::kAttribNameIsUtf8) != 0);
        if (back.empty() || !readBackNames.insert(back).second)
            return "file " + std::to_string(i) + " reads back under no name of its own\n";
        if (r.cbFile != files[i].bytes.size()) return "file " + std::to_string(i) + " has another size\n";
        if (r.iFolder >= streams.size()) return "file " + std::to_string(i) + " is in no folder\n";
        std::vector<std::uint8_t> got;
        Collect sink(got);
        e = streams[r.iFolder]->read(r.uoffFolderStart, r.cbFile, sink);
        if (e != cab::Error::None)
            return "file " + std::to_string(i) + " does not read back: " + cab::errorName(e) + "\n";
        if (got != files[i].bytes) return "file " + std::to_string(i) + " reads back as other bytes\n";
    }
    return {};
}

}  // namespace

std::string writeAndReadBack(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const Workspace& w = workspace();
    w.clear();
    cab::WriterLimits limits;
    // Small folders make the writer start new ones, and the reader find files in each.
    if (data[0] & 0x0F) limits.blocksPerFolder = data[0] & 0x0F;
    const unsigned threads = 1 + ((data[0] >> 4) & 3);
    const std::vector<Source> files = parseTree(data + 1, size - 1);
    const std::string target = w.root + "/OUT.CAB";

    std::string broken;
    bool closed = false;
    std::vector<Source> accepted;
    {
        cab::Writer writer(limits, threads);
        if (writer.create(target) != cab::Error::None)
            return "create failed: " + whatFailed(writer.lastFailure()) + "\n";
        bool ok = true;
        std::vector<std::string> taken;  // the names accepted so far
        for (std::size_t i = 0; ok && i < files.size(); ++i) {
            const std::string source = w.root + "/src" + std::to_string(i);
            if (!writeSource(source, files[i].bytes)) return "no room for the sources\n";
            ok = writer.addFile(source, files[i].name) == cab::Error::None;
            if (!ok) {
                broken += wrongRefusal(writer.lastFailure(), files[i].name, files[i].bytes.size(), taken,
                                       limits.folderCapacity());
                if (writer.isOpen()) broken += "a failed AddFile left the cabinet open\n";
            } else {
                taken.push_back(files[i].name);
                accepted.push_back(files[i]);
            }
        }
        if (ok) {
            closed = writer.close() == cab::Error::None;
            if (!closed) broken += "close failed: " + whatFailed(writer.lastFailure()) + "\n";
        }
    }
    for (const std::string& n : w.names()) {
        if (n.rfind("src", 0) == 0) continue;
        if (n == "OUT.CAB" && closed) continue;
        broken += "left behind: " + n + "\n";
    }
    // A cabinet of no files is outside the object's protocol (CreateCab, AddFile at least once,
    // CloseCab) and needs not read back.
    if (closed && !files.empty()) broken += readBack(target, accepted);
    return broken;
}

}  // namespace brixamo::fuzz

#ifdef BRIXAMO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = brixamo::fuzz::writeAndReadBack(data, size);
    if (!broken.empty()) {
        std::fputs(broken.c_str(), stderr);
        std::abort();
    }
    return 0;
}
#endif
