// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cab/common/Endian.h"
#include "platform/cab/read/Decoders.h"
#include "tests/platform/cab/LzxTestStreams.h"

namespace brixamo::cab {
namespace {

using namespace lzxtest;

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes noise(std::uint32_t seed, std::size_t n) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
    return b;
}

// The empty length tree: for blocks whose matches are all 8 bytes or shorter.
Bytes noLengths() {
    return Bytes(kLzxLengthSymbols, 0);
}

// Every literal, for trees that code arbitrary bytes.
std::vector<unsigned> allLiterals() {
    std::vector<unsigned> used;
    for (unsigned c = 0; c < kLzxNumChars; ++c) used.push_back(c);
    return used;
}

void expectDecodes(unsigned windowBits, const FolderBuilder& f, const Bytes& want) {
    const Decoded got = decodeFolder(windowBits, f.frames, f.sizes);
    ASSERT_EQ(got.error, Error::None);
    EXPECT_TRUE(got.data == want) << "decoded " << got.data.size() << " bytes, " << want.size()
                                  << " expected";
}

TEST(LzxDecoder, UncompressedBlockThenRepeatedOffsetFromItsHeader) {
    const Bytes text = bytesOf("Hello, cabinet!");  // 15 bytes: the block is padded to 16
    FolderBuilder f;
    f.streamHeader(false);
    f.uncompressedBlock(text, /*r0=*/5, /*r1=*/2, /*r2=*/9);
    // Bit mode resumes after the pad byte; R0 = 5 comes from the uncompressed block's header.
    const Bytes main = completeLengths(lzxMainSymbols(15), {'!', matchSymbol(0, 4), matchSymbol(1, 3)});
    f.compressedHeader(8, main, noLengths());
    f.literal('!');
    f.match(0, 4);  // R0 = 5: "inet"
    f.match(1, 3);  // R1 = 2 (now R0): "et"+"e"
    f.finish();

    Lz77 want;
    want.literals(text);
    want.literal('!');
    want.copy(5, 4);
    want.copy(2, 3);
    expectDecodes(15, f, want.data);
}

TEST(LzxDecoder, VerbatimBlockWithKnownTrees) {
    // Lengths: 'a' and 'b' 2 bits, 'c' and three match symbols 3 bits: a complete code.
    Bytes main(lzxMainSymbols(16), 0);
    main['a'] = 2;
    main['b'] = 2;
    main['c'] = 3;
    main[matchSymbol(3, 3)] = 3;  // slot 3: offset 1, length 3
    main[matchSymbol(4, 2)] = 3;  // slot 4: offsets 2 or 3 (1 footer bit), length 2
    main[matchSymbol(5, 9)] = 3;  // slot 5: offsets 4 or 5, the length from the length tree
    Bytes lengths = noLengths();
    lengths[0] = 1;   // length 9
    lengths[10] = 1;  // length 19
    FolderBuilder f;
    f.streamHeader(false);
    f.compressedHeader(3 + 3 + 2 + 19 + 9, main, lengths);
    for (const char c : std::string("abc")) f.literal(static_cast<std::uint8_t>(c));
    f.match(3, 3);      // "ccc"
    f.match(4, 2, 1);   // formatted offset 4 + 1 = 5, offset 3: "cc"
    f.match(5, 19, 0);  // formatted 6, offset 4
    f.match(5, 9, 1);   // formatted 7, offset 5
    f.finish();
    ASSERT_EQ(f.sizes, std::vector<std::size_t>{36});

    Lz77 want;
    want.literals(bytesOf("abc"));
    want.copy(1, 3);
    want.copy(3, 2);
    want.copy(4, 19);
    want.copy(5, 9);
    expectDecodes(16, f, want.data);
}

TEST(LzxDecoder, AlignedOffsetBlockSplitsFootersAtThreeBits) {
    const Bytes history = noise(1, 300);
    // An uneven aligned tree, so a decoder that reads the low bits verbatim gets them wrong.
    const Bytes aligned = {1, 2, 3, 4, 5, 6, 7, 7};
    std::vector<unsigned> used = allLiterals();
    for (const unsigned slot : {6u, 8u, 10u, 14u}) used.push_back(matchSymbol(slot, 5));
    const Bytes main = completeLengths(lzxMainSymbols(17), used);

    FolderBuilder f;
    f.streamHeader(false);
    f.compressedHeader(300 + 4 * 5, main, noLengths(), &aligned);
    for (const std::uint8_t c : history) f.literal(c);
    f.match(6, 5, 3);      // 2 extra bits, all verbatim: formatted 8 + 3, offset 9
    f.match(8, 5, 7);      // 3 extra bits, all aligned: formatted 16 + 7, offset 21
    f.match(10, 5, 0xD);   // 4 bits: verbatim 1, aligned 5: formatted 32 + 13, offset 43
    f.match(14, 5, 0x2A);  // 6 bits: verbatim 101, aligned 2: formatted 128 + 42, offset 168
    f.finish();

    Lz77 want;
    want.literals(history);
    for (const std::size_t offset : {9, 21, 43, 168}) want.copy(offset, 5);
    expectDecodes(17, f, want.data);
}

TEST(LzxDecoder, RepeatedOffsetsStartAtOneAndRotate) {
    const Bytes history = noise(2, 200);
    std::vector<unsigned> used = allLiterals();
    for (unsigned slot = 0; slot < 12; ++slot) used.push_back(matchSymbol(slot, 3));
    const Bytes main = completeLengths(lzxMainSymbols(15), used);

    FolderBuilder f;
    f.streamHeader(false);
    f.compressedHeader(1 + 3 + 200 + 7 * 3, main, noLengths());
    f.literal('x');
    f.match(0, 3);  // R0 is 1 at the start of a folder
    for (const std::uint8_t c : history) f.literal(c);
    f.match(11, 3, 5);  // formatted 48 + 5: offset 51; R = 51 1 1
    f.match(9, 3, 2);   // formatted 24 + 2: offset 24; R = 24 51 1
    f.match(7, 3, 1);   // formatted 12 + 1: offset 11; R = 11 24 51
    f.match(2, 3);      // R2: offset 51; swaps R0 and R2: R = 51 24 11
    f.match(1, 3);      // R1: offset 24; swaps R0 and R1: R = 24 51 11
    f.match(0, 3);      // R0: offset 24
    f.match(2, 3);      // R2: offset 11
    f.finish();

    Lz77 want;
    want.literal('x');
    want.copy(1, 3);
    want.literals(history);
    for (const std::size_t offset : {51, 24, 11, 51, 24, 24, 11}) want.copy(offset, 3);
    expectDecodes(15, f, want.data);
}

// What the compressor does to CALL displacements before compressing each frame.
void translateCalls(Bytes& data, std::uint32_t e8Size) {
    for (std::size_t frame = 0; frame < data.size(); frame += kLzxFrameSize) {
        const std::size_t size = std::min(kLzxFrameSize, data.size() - frame);
        if (size <= kLzxE8Tail) continue;
        for (std::size_t i = 0; i < size - kLzxE8Tail; ++i) {
            std::uint8_t* p = data.data() + frame + i;
            if (*p != kLzxE8Opcode) continue;
            const auto current = static_cast<std::int64_t>(frame + i);
            const std::int64_t displacement = static_cast<std::int32_t>(loadLE32(p + 1));
            const std::int64_t target = current + displacement;
            if (target >= 0 && target < e8Size + current) {
                const std::int64_t stored = target < e8Size ? target : displacement - e8Size;
                storeLE32(p + 1, static_cast<std::uint32_t>(stored));
            }
            i += 4;
        }
    }
}

TEST(LzxDecoder, E8TranslationIsUndoneInEachFrameButNotItsTail) {
    const std::uint32_t e8Size = 1u << 20;
    Bytes original = noise(3, kLzxFrameSize + 600);
    auto call = [&](std::size_t at, std::int32_t displacement) {
        original[at] = kLzxE8Opcode;
        storeLE32(original.data() + at + 1, static_cast<std::uint32_t>(displacement));
    };
    call(100, 5000);                     // forward target inside the translation size
    call(kLzxFrameSize - 20, -30000);    // backward target near the end of frame 1
    call(kLzxFrameSize - 8, 40);         // in frame 1's last 10 bytes: left alone
    call(kLzxFrameSize + 20, -32768);    // frame 2: the current position counts frame 1
    call(kLzxFrameSize + 300, 1 << 21);  // target past the translation size: left alone

    Bytes stored = original;
    translateCalls(stored, e8Size);
    ASSERT_NE(stored, original);
    EXPECT_EQ(stored[kLzxFrameSize - 7], 40) << "the tail must not be translated";

    // One uncompressed block spanning both frames carries the translated bytes.
    FolderBuilder f;
    f.streamHeader(true, e8Size);
    f.uncompressedBlock(stored);
    f.finish();
    ASSERT_EQ(f.frames.size(), 2u);
    expectDecodes(16, f, original);

    // A frame of 10 bytes or less is never translated.
    Bytes tiny = {kLzxE8Opcode, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    FolderBuilder t;
    t.streamHeader(true, e8Size);
    t.uncompressedBlock(tiny);
    t.finish();
    expectDecodes(15, t, tiny);
}

TEST(LzxDecoder, TreesAreDeltasOfThePreviousBlockAcrossFramesAndUncompressedBlocks) {
    std::vector<unsigned> used1, used2;
    for (unsigned c = 'a'; c <= 'z'; ++c) used1.push_back(c);
    for (unsigned c = 'A'; c <= 'Z'; ++c) used2.push_back(c);
    used1.push_back(matchSymbol(3, 9));  // offset 1, long lengths
    used2.push_back(matchSymbol(0, 5));
    used2.push_back(matchSymbol(4, 3));
    const Bytes main1 = completeLengths(lzxMainSymbols(15), used1);
    const Bytes main2 = completeLengths(lzxMainSymbols(15), used2);
    const Bytes length1 = completeLengths(kLzxLengthSymbols, {0, 100, 248});
    const Bytes stored = bytesOf("-stored-");

    // Block 1 spans the first frame boundary, so its bits continue after frame 1's padding.
    const std::uint32_t block1 = kLzxFrameSize + 1000;
    FolderBuilder f;
    f.streamHeader(false);
    f.compressedHeader(block1, main1, length1);
    Lz77 want;
    std::size_t n = 0;
    for (std::uint32_t i = 0; n < block1; ++i) {
        if (i % 3 == 2 && n + 259 <= kLzxFrameSize) {
            f.match(3, 2 + 7 + 248);  // a run of 257
            want.copy(1, 257);
            n += 257;
        } else {
            const auto c = static_cast<std::uint8_t>('a' + i % 26);
            f.literal(c);
            want.literal(c);
            ++n;
        }
    }
    ASSERT_EQ(n, block1);
    f.uncompressedBlock(stored);
    want.literals(stored);
    // Block 3's lengths are deltas of block 1's: the uncompressed block in between leaves them.
    f.compressedHeader(5, main2, noLengths());
    f.literal('Q');
    f.match(4, 3, 1);  // offset 3
    f.literal('Z');
    f.finish();
    want.literal('Q');
    want.copy(3, 3);
    want.literal('Z');
    ASSERT_EQ(f.frames.size(), 2u);

    expectDecodes(15, f, want.data);
}

// Some compressors let a block's last match run past the block's end; the next block is then that
// much shorter. Within the frame this is harmless, and it is what other readers accept.
TEST(LzxDecoder, AMatchRunningPastItsBlockShortensTheNext) {
    const Bytes main = completeLengths(lzxMainSymbols(15), {'a', 'b', 'x', matchSymbol(3, 4)});
    FolderBuilder f;
    f.streamHeader(false);
    f.compressedHeader(4, main, noLengths());
    f.literal('a');
    f.literal('b');
    f.match(3, 4);  // offset 1: "bbbb", two bytes past the block's 4
    f.compressedHeader(5, main, noLengths());
    for (int i = 0; i < 3; ++i) f.literal('x');  // the 3 bytes left of its 5
    f.finish();
    expectDecodes(15, f, bytesOf("abbbbbxxx"));
}

// Every window size, each with its own number of position slots: a match from the highest slot, with
// all footer bits set, reaches back to 3 bytes short of the whole window.
TEST(LzxDecoder, EveryWindowSizeReachesItsHighestSlot) {
    for (unsigned bits = kLzxMinWindowBits; bits <= kLzxMaxWindowBits; ++bits) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const unsigned top = lzxPositionSlots(bits) - 1;
        const std::uint32_t footer = (1u << lzxFooterBits(top)) - 1;
        const std::uint32_t offset = kLzxSlots.base[top] + footer - 2;
        ASSERT_EQ(offset, (1u << bits) - 3);

        const Bytes history = noise(bits, std::size_t{1} << bits);
        const Bytes main = completeLengths(lzxMainSymbols(bits), {'z', matchSymbol(top, 8)});
        FolderBuilder f;
        f.streamHeader(false);
        f.uncompressedBlock(history);  // fills the window exactly
        f.compressedHeader(9, main, noLengths());
        f.match(top, 8, footer);
        f.literal('z');
        f.finish();

        Lz77 want;
        want.literals(history);
        want.copy(offset, 8);
        want.literal('z');
        expectDecodes(bits, f, want.data);
    }
}

// Once the window has wrapped, the bytes past a match are history a window back: a match copied in
// wide steps must leave them as they were for the next match, which may reach that far back.
TEST(LzxDecoder, AMatchLeavesTheHistoryPastItsEndForTheNext) {
    const unsigned bits = kLzxMinWindowBits;
    const std::uint32_t window = 1u << bits;
    const unsigned top = lzxPositionSlots(bits) - 1;
    const std::uint32_t farthest = (1u << lzxFooterBits(top)) - 1;  // the offset window - 3
    for (const unsigned near : {6u, 8u, 10u}) {  // offsets 8, 16 and 32: each width of copy
        SCOPED_TRACE("slot " + std::to_string(near));
        const std::uint32_t offset = kLzxSlots.base[near];  // its footer 2 makes up for the format's 2
        const Bytes history = noise(near, window);
        const Bytes main = completeLengths(lzxMainSymbols(bits), {matchSymbol(near, 8), matchSymbol(top, 8)});
        FolderBuilder f;
        f.streamHeader(false);
        f.uncompressedBlock(history);  // fills the window exactly
        f.compressedHeader(16, main, noLengths());
        f.match(near, 8, 2);
        f.match(top, 8, farthest);
        f.finish();

        Lz77 want;
        want.literals(history);
        want.copy(offset, 8);
        want.copy(window - 3, 8);
        expectDecodes(bits, f, want.data);
    }
}

// --- Bad streams -----------------------------------------------------------------------------------

struct BadCase {
    const char* why;
    std::vector<Bytes> frames;
    std::vector<std::size_t> sizes;
    unsigned windowBits = 15;
};

// A verbatim block over the given main lengths, with literals 'a' then the callback's tokens.
BadCase verbatim(const char* why, const Bytes& main, std::uint32_t size, void (*tokens)(FolderBuilder&),
                 std::size_t frameSize = 0) {
    FolderBuilder f;
    f.streamHeader(false);
    f.compressedHeader(size, main, noLengths());
    tokens(f);
    f.finish();
    if (frameSize != 0) f.sizes.back() = frameSize;
    return {why, f.frames, f.sizes};
}

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;
    const Bytes good =
        completeLengths(lzxMainSymbols(15), {'a', matchSymbol(0, 2), matchSymbol(4, 2), matchSymbol(3, 9)});

    Bytes over = good;
    over['b'] = 1;
    over['c'] = 1;
    cases.push_back(verbatim("main tree over-subscribed", over, 1, [](FolderBuilder& f) { f.w.put(0, 16); }));
    Bytes incomplete(lzxMainSymbols(15), 0);
    incomplete['a'] = 1;
    cases.push_back(
        verbatim("main tree incomplete", incomplete, 1, [](FolderBuilder& f) { f.w.put(0, 16); }));
    cases.push_back(verbatim("main tree empty but used", Bytes(lzxMainSymbols(15), 0), 1,
                             [](FolderBuilder& f) { f.w.put(0, 16); }));
    cases.push_back(verbatim("match before the start of the folder", good, 3, [](FolderBuilder& f) {
        f.literal('a');
        f.match(4, 2, 1);  // offset 3, one byte of history
    }));
    cases.push_back(
        verbatim("repeated offset before any output", good, 2, [](FolderBuilder& f) { f.match(0, 2); }));
    cases.push_back(verbatim(
        "match longer than the rest of the frame", good, 8,
        [](FolderBuilder& f) {
            for (int i = 0; i < 3; ++i) f.literal('a');
            f.match(3, 9);
        },
        /*frameSize=*/8));
    cases.push_back(verbatim("length tree empty but used", good, 10, [](FolderBuilder& f) {
        f.literal('a');
        f.match(3, 9);  // its length needs the length tree, which has no codes
    }));
    cases.push_back(verbatim("block longer than the folder", good, 100, [](FolderBuilder& f) {
        for (int i = 0; i < 10; ++i) f.literal('a');
    }));

    {
        FolderBuilder f;
        f.streamHeader(false);
        f.compressedHeader(4, good, noLengths());
        f.literal('a');
        f.match(3, 9);  // 9 bytes: 6 past the block
        f.compressedHeader(5, good, noLengths());
        f.finish();
        cases.push_back({"match running past its block and all of the next", f.frames, {10}});
    }
    auto header = [](std::uint32_t type, std::uint32_t size) {
        FolderBuilder f;
        f.streamHeader(false);
        f.w.put(type, kLzxBlockTypeBits);  // block type
        f.w.put(size, kLzxBlockSizeBits);  // block size
        f.w.put(0, 32);
        return f.w.takeFrame();
    };
    for (const std::uint32_t type : {0u, 4u, 7u})
        cases.push_back({"invalid block type", {header(type, 4)}, {4}});
    cases.push_back({"block of no bytes", {header(kLzxBlockVerbatim, 0)}, {4}});

    {
        FolderBuilder f;
        f.streamHeader(false);
        f.w.put(kLzxBlockVerbatim, kLzxBlockTypeBits);
        f.w.put(4, kLzxBlockSizeBits);
        for (int i = 0; i < 20; ++i) f.w.put(1, kLzxPretreeLengthBits);  // 20 codes of 1 bit
        cases.push_back({"pretree over-subscribed", {f.w.takeFrame()}, {4}});
    }
    {
        FolderBuilder f;
        f.streamHeader(false);
        f.w.put(kLzxBlockVerbatim, kLzxBlockTypeBits);
        f.w.put(4, kLzxBlockSizeBits);
        for (int i = 0; i < 20; ++i)
            f.w.put(i == 18 || i == 0 ? 1 : 0, kLzxPretreeLengthBits);  // 0: "0", 18: "1"
        for (int i = 0; i < 12; ++i) {
            f.w.put(1, 1);   // code 18: a run of zeros...
            f.w.put(31, 5);  // ...of 51: twelve of them pass the literals' 256 lengths
        }
        cases.push_back({"pretree run past the end of the tree", {f.w.takeFrame()}, {4}});
    }
    {
        FolderBuilder f;
        f.streamHeader(false);
        f.uncompressedBlock(bytesOf("abcdef"));
        f.finish();
        Bytes cut = f.frames[0];
        cut.resize(cut.size() - 3);
        cases.push_back({"uncompressed block cut short", {cut}, {6}});
        Bytes headerOnly = f.frames[0];
        headerOnly.resize(10);  // inside the repeated offsets
        cases.push_back({"uncompressed header cut short", {headerOnly}, {6}});
    }
    {
        FolderBuilder f;
        f.streamHeader(false);
        f.uncompressedBlock(bytesOf("abcdef"), /*r0=*/0);
        f.compressedHeader(2, good, noLengths());
        f.match(0, 2);
        f.finish();
        cases.push_back({"repeated offset of zero", f.frames, f.sizes});
    }
    {
        // A valid frame of noise as literals, then cut in half.
        const Bytes flat = completeLengths(lzxMainSymbols(15), allLiterals());
        FolderBuilder f;
        f.streamHeader(false);
        f.compressedHeader(2000, flat, noLengths());
        for (const std::uint8_t c : noise(4, 2000)) f.literal(c);
        f.finish();
        Bytes half = f.frames[0];
        half.resize(half.size() / 2);
        cases.push_back({"compressed stream cut short", {half}, f.sizes});
    }
    {
        FolderBuilder f;
        f.streamHeader(false);
        f.uncompressedBlock(bytesOf("ab"));
        f.finish();
        cases.push_back({"a frame after the folder's short last frame", {f.frames[0], f.frames[0]}, {2, 2}});
        cases.push_back({"a frame of no bytes", {f.frames[0]}, {0}});
    }
    return cases;
}

TEST(LzxDecoder, BadStreamsAreBadData) {
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.why);
        const Decoded got = decodeFolder(c.windowBits, c.frames, c.sizes);
        EXPECT_EQ(got.error, Error::BadData);
        EXPECT_EQ(got.frame, c.frames.size() - 1) << "fails in the frame at fault";
    }
}

// A window outside the format gets no decoder, and the reader's folder no decoder either.
TEST(LzxDecoder, AWindowOutside15To21HasNoDecoder) {
    for (const unsigned bits : {0u, 14u, 22u, 31u}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(makeLzxDecompressor(bits), nullptr);
        Error e = Error::None;
        EXPECT_EQ(makeDecompressor(static_cast<std::uint16_t>(kCompressLzx | (bits << kWindowBitsShift)), e),
                  nullptr);
        EXPECT_EQ(e, Error::Unsupported);
    }
    EXPECT_NE(makeLzxDecompressor(kLzxMinWindowBits), nullptr);
    EXPECT_NE(makeLzxDecompressor(kLzxMaxWindowBits), nullptr);
}

TEST(LzxDecoder, AFailedFolderStaysFailed) {
    FolderBuilder f;
    f.streamHeader(false);
    f.uncompressedBlock(noise(5, kLzxFrameSize * 2));
    f.finish();
    auto decoder = makeLzxDecompressor(15);
    Bytes out(kLzxFrameSize);
    Bytes cut = f.frames[0];
    cut.resize(100);
    EXPECT_EQ(decoder->decodeBlock(cut, out), Error::BadData);
    EXPECT_EQ(decoder->decodeBlock(f.frames[1], out), Error::BadData);
}

// Damaged copies of a valid folder: each either decodes to the right size or fails, and never reads
// or writes out of bounds (the sanitizer build checks the latter).
TEST(LzxDecoder, DamagedStreamsNeverCrash) {
    std::vector<unsigned> used;
    for (unsigned c = 0; c < 256; c += 3) used.push_back(c);
    for (unsigned slot = 0; slot < 30; ++slot) used.push_back(matchSymbol(slot, 2 + slot % 12));
    const Bytes main = completeLengths(lzxMainSymbols(15), used);
    const Bytes lengths = completeLengths(kLzxLengthSymbols, {0, 1, 2, 3});
    const Bytes aligned(8, 3);
    FolderBuilder f;
    f.streamHeader(true, 12345678);
    f.compressedHeader(40000, main, lengths, &aligned);
    std::mt19937 rng(6);
    for (std::size_t n = 0; n < 40000;) {
        if (n < 64 || n + 20 > kLzxFrameSize * (n / kLzxFrameSize + 1) || rng() % 2) {
            f.literal(static_cast<std::uint8_t>(3 * (rng() % 86)));
            ++n;
        } else {
            const unsigned slot = rng() % 8;
            const unsigned len = 2 + slot % 12;
            f.match(slot, len, static_cast<std::uint32_t>(rng() % (1u << lzxFooterBits(slot))));
            n += len;
        }
        if (n > 40000 - 20) {
            while (n < 40000) {
                f.literal(0);
                ++n;
            }
        }
    }
    f.finish();
    ASSERT_EQ(decodeFolder(15, f.frames, f.sizes).error, Error::None);

    for (int trial = 0; trial < 400; ++trial) {
        std::vector<Bytes> frames = f.frames;
        Bytes& victim = frames[rng() % frames.size()];
        switch (trial % 3) {
            case 0:
                victim[rng() % victim.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                victim.resize(rng() % victim.size());
                break;
            default:
                for (int i = 0; i < 8; ++i) victim[rng() % victim.size()] = static_cast<std::uint8_t>(rng());
        }
        const Decoded got = decodeFolder(15, frames, f.sizes);
        if (got.error == Error::None) {
            EXPECT_EQ(got.data.size(), 40000u);
        } else {
            EXPECT_EQ(got.error, Error::BadData);
        }
    }
    // Noise as a whole folder, at every window size: uncompressed blocks claiming any R0, matches
    // from any slot, blocks of any length.
    for (unsigned bits = kLzxMinWindowBits; bits <= kLzxMaxWindowBits; ++bits) {
        for (std::uint32_t seed = 0; seed < 40; ++seed) {
            const std::vector<Bytes> frames = {noise(100 * bits + seed, 200 + seed * 97), noise(seed, 3000)};
            const Decoded got = decodeFolder(bits, frames, {kLzxFrameSize, 1000});
            EXPECT_TRUE(got.error == Error::None || got.error == Error::BadData);
        }
    }
}

}  // namespace
}  // namespace brixamo::cab
