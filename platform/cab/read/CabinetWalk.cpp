// SPDX-License-Identifier: MIT
#include "platform/cab/read/CabinetWalk.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/cab/common/Format.h"
#include "platform/cab/common/Idle.h"
#include "platform/cab/common/Names.h"
#include "platform/cab/common/Paths.h"
#include "platform/cab/common/Threads.h"

namespace brixamo::cab {

namespace {

std::string folderWithSlash(const std::string& path) {
    const std::string folder = cab::folderOf(path);
    return folder == "/" ? folder : folder + "/";
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file called name in folder (which ends in "/"); when no file has exactly that name, the
// first, in byte order, whose name differs only in case, as a set's parts often do (Split-2.CAB
// naming split-2.cab).
std::optional<std::string> findInFolder(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    if (isRegularFile(folder + name)) return folder + name;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(dir)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (!isRegularFile(folder + e->d_name)) continue;
        if (!best || std::strcmp(e->d_name, best->c_str()) < 0) best = e->d_name;
    }
    ::closedir(dir);
    if (!best) return std::nullopt;
    return folder + *best;
}

// What the pipeline needs of a file's record; the target comes with the listener's answer.
ExtractJob jobOf(const cab::FileRecord& file, const std::string& name) {
    ExtractJob job;
    job.offset = file.uoffFolderStart;
    job.size = file.cbFile;
    job.date = file.date;
    job.time = file.time;
    job.attribs = file.attribs;
    job.name = name;
    return job;
}

}  // namespace

bool CabinetWalk::fail(cab::Failure failure) {
    if (!failure_) failure_ = std::move(failure);
    return false;
}

bool CabinetWalk::fail(cab::Problem problem, std::string name, int sysError) {
    cab::Failure f;
    const bool damaged = problem == cab::Problem::DamagedRecords;
    f.error = problem == cab::Problem::Stopped        ? cab::Error::Cancelled
              : problem == cab::Problem::UnusableName ? cab::Error::BadName
              : damaged                               ? cab::Error::BadData
                                                      : cab::Error::Io;
    f.problem = problem;
    f.name = std::move(name);
    f.sysError = sysError;
    return fail(std::move(f));
}

CabinetWalk::ListedFile CabinetWalk::listingOf(const cab::FileRecord& file) {
    return {file.uoffFolderStart, file.cbFile, file.name};
}

bool CabinetWalk::run(const std::string& cabinetPath) {
    pipeline_ = std::make_unique<ExtractPipeline>(cab::cpuCount(), targetFolders_);
    // The folders the listener makes for its files are the ones the files are then written into.
    const cab::FolderCache::OnThisThread folders(targetFolders_);
    bool walked = walkAll(cabinetPath);
    if (walked) {
        if (cab::Failure failure = pipeline_->finish()) walked = fail(std::move(failure));
    }
    // Whatever was done ahead of a walk that stopped goes with the pipeline.
    pipeline_.reset();
    return walked;
}

bool CabinetWalk::walkAll(const std::string& cabinetPath) {
    if (!openFirst(cabinetPath)) return false;
    for (std::size_t i = 0; i < cabinets_.size(); ++i) {
        if (!walkCabinet(i)) return false;
        // A folder that runs on into the next cabinet takes the walk there, even when every file
        // in it was skipped: the next cabinet's own files follow. So does a walk begun at an
        // earlier part than the one given, until it has walked that one.
        const bool last = i + 1 == cabinets_.size();
        const bool onward = runsOn_[i] || cabinets_[i]->header().iCabinet < givenPart_;
        if (last && onward && !openNext()) return false;
    }
    // A file that begins in a part not found has failed the walk, once the whole ones are written.
    return !failure_;
}

bool CabinetWalk::openFirst(const std::string& path) {
    cab::Failure failure;
    std::unique_ptr<cab::Cabinet> cabinet = cab::Cabinet::open(path, failure);
    if (!cabinet) return fail(std::move(failure));
    givenPart_ = cabinet->header().iCabinet;
    return adopt(earliestPart(std::move(cabinet)));
}

// The earliest part of the cabinet's set found beside it, following the previous-cabinet names
// back: a walk begun at a later part would pass over the files that begin before it, so the
// whole set is walked, as far back as its parts are there. Where the way back ends, beforeFirst_
// says why: no part named, none found, or one found that is not the set's previous part.
std::unique_ptr<cab::Cabinet> CabinetWalk::earliestPart(std::unique_ptr<cab::Cabinet> cabinet) {
    for (;;) {
        const cab::CabinetHeader& h = cabinet->header();
        beforeFirst_ = {};
        beforeFirst_.error = cab::Error::Io;
        beforeFirst_.problem = cab::Problem::PreviousCabinetMissing;
        // An empty name is no neighbour, and nothing comes before a set's first part.
        if (h.prevCabinet.empty() || h.iCabinet == 0) return cabinet;
        beforeFirst_.cabinet = h.prevCabinet;
        const std::optional<std::string> path = findInFolder(folderWithSlash(cabinet->path()), h.prevCabinet);
        if (!path) return cabinet;
        cab::Failure opened;
        std::unique_ptr<cab::Cabinet> previous = cab::Cabinet::open(*path, opened);
        beforeFirst_.error = cab::Error::BadData;
        beforeFirst_.problem = cab::Problem::PreviousCabinetRejected;
        if (!previous) {
            beforeFirst_.rejection = cab::Rejection::Unreadable;
            beforeFirst_.sysError = opened.sysError;
            return cabinet;
        }
        // Only the set's previous part counts; the part numbers fall, so the way back ends.
        const cab::CabinetHeader& ph = previous->header();
        const auto expected = static_cast<std::uint16_t>(h.iCabinet - 1);
        if (ph.setId != h.setId || ph.iCabinet != expected) {
            const bool otherSet = ph.setId != h.setId;
            beforeFirst_.rejection = otherSet ? cab::Rejection::OtherSet : cab::Rejection::OutOfPlace;
            beforeFirst_.expected = otherSet ? h.setId : expected;
            beforeFirst_.found = otherSet ? ph.setId : ph.iCabinet;
            return cabinet;
        }
        cabinet = std::move(previous);
    }
}

// True when the set's next part, found beside the cabinet, holds records continued from it although
// the cabinet's own records end every folder in it: a writer that leaves the file running on out of
// the earlier part. Its last folder runs on all the same, so that no file of the set is passed over.
bool CabinetWalk::nextPartContinues(const cab::Cabinet& cabinet) {
    const cab::CabinetHeader& h = cabinet.header();
    if (h.nextCabinet.empty()) return false;
    const std::optional<std::string> path = findInFolder(folderWithSlash(cabinet.path()), h.nextCabinet);
    if (!path) return false;
    cab::Failure ignored;  // opened again, and reported, when the walk goes there
    const std::unique_ptr<cab::Cabinet> next = cab::Cabinet::open(*path, ignored);
    if (!next || next->header().setId != h.setId || next->header().iCabinet != h.iCabinet + 1) return false;
    return std::any_of(next->files().begin(), next->files().end(), cab::continuesFromPrevious);
}

// Takes an opened cabinet into the walk: its first folder continues the previous cabinet's last
// one when that runs on, every other folder is new.
bool CabinetWalk::adopt(std::unique_ptr<cab::Cabinet> cabinet) {
    const auto& files = cabinet->files();
    const bool beginsEarlier = std::any_of(files.begin(), files.end(), cab::continuesFromPrevious);
    const bool continuation = !cabinets_.empty() && runsOn_.back();
    const bool runsOn = cabinet->continuesToNextCabinet() || nextPartContinues(*cabinet);
    // The previous part's last folder was taken to end there (the walk came on to reach the part it
    // was given), but this part's records say it runs on: it is read over both parts as a folder of
    // its own, since the previous part's files of it may still be decoding from the parts they know.
    const bool continuedUnsaid = !cabinets_.empty() && !continuation && beginsEarlier;
    std::vector<std::size_t> ids;
    for (std::size_t f = 0; f < cabinet->folders().size(); ++f) {
        if (f == 0 && continuation) {
            const std::size_t id = folderIds_.back().back();
            folders_[id].parts.segments.push_back({cabinet.get(), 0});
            ids.push_back(id);
            continue;
        }
        Folder folder;
        if (f == 0 && continuedUnsaid) {
            const Folder& before = folders_[folderIds_.back().back()];
            folder.parts = before.parts;
            folder.unreachable = before.unreachable;
        }
        folder.parts.segments.push_back({cabinet.get(), f});
        folder.runsOn = f + 1 == cabinet->folders().size() && runsOn;
        folders_.push_back(std::move(folder));
        ids.push_back(folders_.size() - 1);
    }
    // A walk begun in the middle of a set cannot decode a folder that began before it.
    if (cabinets_.empty() && beginsEarlier) folders_[ids.front()].unreachable = beforeFirst_;
    const cab::CabinetHeader& h = cabinet->header();
    const std::string folder = folderWithSlash(cabinet->path());
    const std::string name = cab::leafOf(cabinet->path());
    const std::string noDisk;
    const cab::CabinetInfo info{folder, name, noDisk, h.setId, h.iCabinet};
    folderIds_.push_back(std::move(ids));
    runsOn_.push_back(runsOn);
    cabinets_.push_back(std::move(cabinet));
    return listener_.cabinetOpened(info) || fail(cab::Problem::Stopped);
}

// Asks the listener for the next cabinet of the set and opens it, beside the current one unless the
// listener names another folder.
bool CabinetWalk::openNext() {
    const cab::Cabinet& current = *cabinets_.back();
    const cab::CabinetHeader& h = current.header();
    if (h.nextCabinet.empty()) return fail(cab::Problem::DamagedRecords, cab::leafOf(current.path()));
    const std::string here = folderWithSlash(current.path());
    const cab::CabinetInfo info{here, h.nextCabinet, h.nextDisk, h.setId,
                                static_cast<std::uint16_t>(h.iCabinet + 1)};
    const cab::NextCabinet where = listener_.needNextCabinet(info);
    if (where.kind == cab::NextCabinet::Kind::Stop) return fail(cab::Problem::Stopped);
    if (where.kind == cab::NextCabinet::Kind::Missing)
        return fail(cab::Problem::NextCabinetMissing, h.nextCabinet);
    std::string folder = here;
    if (!where.folder.empty()) {
        folder = where.folder;
        if (folder.back() != '/') folder += '/';
    }
    const std::optional<std::string> path = findInFolder(folder, h.nextCabinet);
    if (!path) return fail(cab::Problem::NextCabinetMissing, h.nextCabinet);
    cab::Failure failure;
    std::unique_ptr<cab::Cabinet> next = cab::Cabinet::open(*path, failure);
    if (!next) return fail(std::move(failure));
    // Only the set's next part may continue its folder.
    const cab::CabinetHeader& nh = next->header();
    if (nh.setId != h.setId) return rejectNext(*path, cab::Rejection::OtherSet, h.setId, nh.setId);
    const auto expected = static_cast<std::uint16_t>(h.iCabinet + 1);
    if (nh.iCabinet != expected) return rejectNext(*path, cab::Rejection::OutOfPlace, expected, nh.iCabinet);
    return adopt(std::move(next));
}

bool CabinetWalk::rejectNext(const std::string& path, cab::Rejection rejection, std::uint16_t expected,
                             std::uint16_t found) {
    cab::Failure f;
    f.error = cab::Error::BadData;
    f.problem = cab::Problem::NextCabinetRejected;
    f.name = cab::leafOf(path);
    f.rejection = rejection;
    f.expected = expected;
    f.found = found;
    return fail(std::move(f));
}

bool CabinetWalk::walkCabinet(std::size_t index) {
    // The cabinet itself stays put while a next one, opened in the middle of a file, grows cabinets_.
    const cab::Cabinet* cabinet = cabinets_[index].get();
    const std::vector<cab::FileRecord>& files = cabinet->files();
    // Every file the walk will announce is known to the pipeline first, so that it may decode
    // each folder ahead in the order of its bytes.
    std::vector<std::string> names(files.size());
    std::vector<std::optional<ExtractPipeline::Id>> ahead(files.size());
    // A record that continues a file an earlier part listed was announced there; one that the
    // earlier part left out is announced here, so that no file of the set is passed over.
    std::vector<bool> announcedBefore(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const cab::FileRecord& file = files[i];
        const std::size_t folderId = folderIds_[index][cabinet->folderOf(file)];
        const Folder& folder = folders_[folderId];
        announcedBefore[i] =
            index > 0 && cab::continuesFromPrevious(file) && folder.listed.contains(listingOf(file));
        if (announcedBefore[i]) continue;
        names[i] = cab::safeRelativePath(
            cab::storedNameToUtf8(file.name, (file.attribs & cab::kAttribNameIsUtf8) != 0));
        if (folder.unreachable || folder.runsOn || names[i].empty()) continue;
        ahead[i] = pipeline_->add(folder.parts, jobOf(file, names[i]));
    }
    // A folder read here gives its stream back after its last record, unless it runs on.
    std::vector<std::size_t> lastRecord(cabinet->folders().size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) lastRecord[cabinet->folderOf(files[i])] = i;
    const bool lastRunsOn = runsOn_[index];
    if (lastRunsOn) {
        Folder& runsOn = folders_[folderIds_[index].back()];
        for (const cab::FileRecord& file : files) {
            if (cabinet->folderOf(file) + 1 == cabinet->folders().size())
                runsOn.listed.insert(listingOf(file));
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!announcedBefore[i] && !walkFile(index, files[i], names[i], ahead[i])) return false;
        const std::size_t folder = cabinet->folderOf(files[i]);
        const bool continues = lastRunsOn && folder + 1 == cabinet->folders().size();
        if (lastRecord[folder] == i && !continues) folders_[folderIds_[index][folder]].stream.reset();
    }
    return true;
}

bool CabinetWalk::walkFile(std::size_t cabinetIndex, const cab::FileRecord& file, const std::string& name,
                           std::optional<ExtractPipeline::Id> ahead) {
    const cab::Cabinet& cabinet = *cabinets_[cabinetIndex];
    const std::size_t folderId = folderIds_[cabinetIndex][cabinet.folderOf(file)];
    // A name of nothing but separators, dots and a drive has no place to go; passing over it would
    // lose the file without a word, so the cabinet counts as damaged.
    if (name.empty()) {
        return fail(cab::Problem::UnusableName,
                    cab::storedNameToUtf8(file.name, (file.attribs & cab::kAttribNameIsUtf8) != 0));
    }

    cab::FileDecision decision =
        listener_.fileInCabinet({name, file.cbFile, file.date, file.time, file.attribs, cabinet.path()});
    if (decision.kind == cab::FileDecision::Kind::Skip) {
        if (ahead) pipeline_->skip(*ahead);
        return true;
    }
    if (decision.kind != cab::FileDecision::Kind::Write) return fail(cab::Problem::Stopped, name);
    // A file whose folder began in a part that cannot be read is announced, and fails if wanted.
    if (folders_[folderId].unreachable) return beginsInMissingPart(folders_[folderId].unreachable, name);
    if (decision.target.empty()) return fail(cab::Problem::Stopped, name);
    ExtractJob job = jobOf(file, name);
    job.target = std::move(decision.target);
    if (!ahead) return extractHere(job, folderId) && notifyWritten(job);
    if (cab::Failure failure = pipeline_->extract(*ahead, job.target)) return fail(std::move(failure));
    return notifyWritten(job);
}

// A file whose folder begins in a part that cannot be read cannot be decoded. It was announced, as
// a file of this cabinet; wanted, it fails the walk, naming that part and why, and the walk goes
// on to write the files that are whole.
bool CabinetWalk::beginsInMissingPart(const cab::Failure& why, const std::string& name) {
    cab::Failure f = why;
    f.name = name;
    fail(std::move(f));
    return true;
}

bool CabinetWalk::notifyWritten(const ExtractJob& job) {
    return listener_.fileExtracted(job.target.path(), job.name) || fail(cab::Problem::Stopped, job.name);
}

// A folder that runs on is read on the calling thread, which alone may ask for the next cabinet;
// its stream is kept while the walk lives, so records that alternate with other folders cost no
// decoding again.
cab::FolderStream* CabinetWalk::streamFor(std::size_t folderId) {
    Folder& folder = folders_[folderId];
    if (!folder.stream) {
        // Only the last folder of the newest cabinet can run on, and only when its files say so.
        auto needMore = [this, folderId]() -> cab::Error {
            const bool runsOn = folderId == folderIds_.back().back() && runsOn_.back();
            if (!runsOn) return cab::Error::None;
            return openNext() ? cab::Error::None : cab::Error::Io;
        };
        folder.stream = std::make_unique<cab::FolderStream>(folder.parts, std::move(needMore));
    }
    return folder.stream.get();
}

bool CabinetWalk::extractHere(const ExtractJob& job, std::size_t folderId) {
    cab::FolderStream* stream = streamFor(folderId);
    const auto produce = [&](cab::ByteSink& sink) { return stream->read(job.offset, job.size, sink); };
    cab::Failure failure = writeExtractedFile(job, produce, stream, targetFolders_);
    // A record of a set may place its file past what the parts hold: say which file.
    if (failure.problem == cab::Problem::FolderEnds && failure.name.empty()) failure.name = job.name;
    return !failure || fail(std::move(failure));
}

}  // namespace brixamo::cab
