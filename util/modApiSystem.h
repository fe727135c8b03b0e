#pragma once
// File-system queries, folder creation and the version of the services this layer provides.

#include <QString>

namespace brixamo {

bool FileExists(const QString& path);    // exists and is not a folder
bool FolderExists(const QString& path);  // an existing folder, also when written with a trailing "/"
bool MakePath(const QString& path);
// A regular file that begins with the cabinet signature, whether or not the rest of it reads.
bool HasCabinetSignature(const QString& path);  // every level below the first exists or was created
QString OSVersion();                            // "major.minor", empty when the query fails

}  // namespace brixamo
