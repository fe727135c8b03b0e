// SPDX-License-Identifier: MIT
// A file's target, split once: the destination, the folders below it and the file's name.

#include <gtest/gtest.h>

#include "platform/cab/read/ExtractListener.h"

namespace brixamo::cab {
namespace {

// below() takes the destination and the name under it apart, while inItsFolder() takes one path
// and cuts it after its last slash, leaving no folders between.
TEST(Target, SplitsIntoDestinationFoldersAndName) {
    const struct {
        Target target;
        const char* path;
        // Ends in one slash, whether or not below() was given it, but an empty destination stays
        // empty, so that "a/c.txt" remains relative.
        const char* destination;
        const char* folder;
        const char* leaf;
    } cases[] = {
        {Target::below("/x/dest", "a/b/c.txt"), "/x/dest/a/b/c.txt", "/x/dest/", "a/b", "c.txt"},
        {Target::below("/x/dest/", "c.txt"), "/x/dest/c.txt", "/x/dest/", "", "c.txt"},
        {Target::below("", "a/c.txt"), "a/c.txt", "", "a", "c.txt"},
        {Target::inItsFolder("/x/dest/a/c.txt"), "/x/dest/a/c.txt", "/x/dest/a/", "", "c.txt"},
        {Target::inItsFolder("c.txt"), "c.txt", "", "", "c.txt"},
        {Target::inItsFolder("/c.txt"), "/c.txt", "/", "", "c.txt"},
        {Target::inItsFolder("/x/dir/"), "/x/dir/", "/x/dir/", "", ""},  // names no file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.target.path(), c.path);
        EXPECT_EQ(c.target.destination(), c.destination);
        EXPECT_EQ(c.target.folder(), c.folder);
        // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(c.target.leaf(), c.leaf);
        // The two parts join with nothing between them: "/x/dest/" leaves "a/b/c.txt" as the
        // relative part.
        EXPECT_EQ(std::string(c.target.destination()) + std::string(c.target.relative()), c.path);
    }
}

}  // namespace
}  // namespace brixamo::cab
