/*
 * Walks the element structure of a DICOM file without decoding it, and returns an empty string if
 * it is acceptable or a message for the first break found. Check finds where the data set starts
 * and how it is encoded; DataSet passes each element to Element, which descends into Items or
 * Fragments, and Items calls DataSet again for nested data. One cursor, at, is handed down by
 * reference and advanced past whatever has been accepted. A failure is recorded in error_ and
 * travels up as false, so nothing is read after it.
 */
#include "formats/dicom/dicom_layout.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace pixmill::codec::dicom {

namespace {

// Marks a value that runs to an end marker instead of for a counted number of bytes. Test for it
// before using a length in arithmetic.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;
// Markers of this group have no value representation, even in explicit files: just a 4-byte tag
// and a 4-byte length. Items, Fragments and DataSet therefore read them directly, not through
// Element.
constexpr std::uint16_t kItemGroup = 0xFFFE;
constexpr std::uint16_t kItem = 0xE000, kItemEnd = 0xE00D, kSequenceEnd = 0xE0DD;
constexpr std::uint16_t kMetaGroup = 0x0002;

// Settles both the byte order and the header's shape: 8 bytes without a value representation when
// implicit, 8 or 12 bytes with one when explicit.
enum class Encoding { ImplicitLittle, ExplicitLittle, ExplicitBig };

// Value representations whose explicit form has a 4-byte length.
bool HasLongLength(std::string_view vr) {
    static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* known : kLong)
        if (vr == known) return true;
    return false;
}

bool IsKnownVr(std::string_view vr) {
    static constexpr const char* kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                             "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    for (const char* known : kShort)
        if (vr == known) return true;
    return HasLongLength(vr);
}

// The value representations the standard gives the meta group's elements;
// GDCM reads the group with these in mind and stops the process on others.
const char* MetaVr(std::uint16_t element) {
    // An element that isn't listed yields null, which Element treats as an error, so a new meta
    // element has to be added here before files with it are accepted.
    switch (element) {
    case 0x0000: return "UL";
    case 0x0001: case 0x0102: return "OB";
    case 0x0002: case 0x0003: case 0x0010: case 0x0012: case 0x0100: return "UI";
    case 0x0013: return "SH";
    case 0x0016: case 0x0017: case 0x0018: return "AE";
    default: return nullptr;
    }
}

// Elements GDCM reads into typed attributes, which stop the process on a value
// representation or a length other than the standard's: checked beforehand.
struct TypedElement {
    std::uint16_t group, element;
    const char* vr;       // also "US|SS" for either
    std::uint32_t length; // 0: any
};
constexpr TypedElement kTypedElements[] = {
    {0x0028, 0x0002, "US", 2}, {0x0028, 0x0004, "CS", 0}, {0x0028, 0x0006, "US", 2}, {0x0028, 0x0008, "IS", 0},
    {0x0028, 0x0010, "US", 2}, {0x0028, 0x0011, "US", 2}, {0x0028, 0x0030, "DS", 0}, {0x0028, 0x0034, "IS", 0},
    {0x0028, 0x0100, "US", 2}, {0x0028, 0x0101, "US", 2}, {0x0028, 0x0102, "US", 2}, {0x0028, 0x0103, "US", 2},
    {0x0028, 0x1050, "DS", 0}, {0x0028, 0x1051, "DS", 0}, {0x0028, 0x1052, "DS", 0}, {0x0028, 0x1053, "DS", 0},
    {0x0028, 0x1101, "US|SS", 6}, {0x0028, 0x1102, "US|SS", 6}, {0x0028, 0x1103, "US|SS", 6},
    {0x0020, 0x0013, "IS", 0}, {0x0020, 0x0032, "DS", 0}, {0x0020, 0x0037, "DS", 0}, {0x0018, 0x0050, "DS", 0},
    {0x0008, 0x0016, "UI", 0}, {0x0008, 0x0018, "UI", 0}, {0x0008, 0x0060, "CS", 0},
};

// Null means that the element carries no special constraint.
const TypedElement* Typed(std::uint16_t group, std::uint16_t element) {
    for (const TypedElement& typed : kTypedElements)
        if (typed.group == group && typed.element == element) return &typed;
    return nullptr;
}

bool MatchesVr(const char* expected, std::string_view vr) {
    const std::string_view wanted(expected);
    return wanted == vr || (wanted == "US|SS" && (vr == "US" || vr == "SS"));
}

// Serves for one check: error_ and bitsAllocated_ are never reset. The file's bytes are borrowed
// and must outlive the walker.
class Walker {
public:
    explicit Walker(std::span<const std::uint8_t> file) : file_(file) {}

    std::string Check() {
        std::size_t at = 0;
        Encoding encoding = Encoding::ImplicitLittle;
        if (file_.size() >= kPreambleBytes + 4 && std::memcmp(file_.data() + kPreambleBytes, "DICM", 4) == 0) {
            at = kPreambleBytes + 4;
            // The meta group is always explicit little-endian; its transfer syntax names the rest.
            std::string syntax;
            // Stops at the first element of another group, leaving the cursor where the main data
            // set begins. Element fills in syntax when it meets the transfer syntax on the way.
            while (at + 4 <= file_.size() && Word(at, Encoding::ExplicitLittle) == kMetaGroup) {
                if (!Element(at, Encoding::ExplicitLittle, 0, &syntax)) return error_;
            }
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
            // The identifier is padded to an even length in the file, hence the stripping above:
            // this one has 17 characters and is stored as 18 bytes. A missing or unlisted syntax
            // is taken as explicit little-endian, which also covers the compressed ones.
            if (syntax == "1.2.840.10008.1.2") encoding = Encoding::ImplicitLittle;
            else if (syntax == "1.2.840.10008.1.2.2") encoding = Encoding::ExplicitBig;
            else if (syntax == "1.2.840.10008.1.2.1.99") return "deflated DICOM files are not supported";
            else encoding = Encoding::ExplicitLittle;
        } else if (file_.size() >= 6 && IsKnownVr(std::string_view(reinterpret_cast<const char*>(file_.data()) + 4, 2))) {
            // Without the "DICM" mark the walk starts at byte 0. Bytes 4 and 5 of an explicit
            // header name a value representation; if they don't, the file is taken as implicit.
            encoding = Encoding::ExplicitLittle;
        }
        return DataSet(at, file_.size(), encoding, 0) ? std::string() : error_;
    }

private:
    // Does no bounds check, so callers must know that two bytes are there. The bytes 00 28 give
    // 0x0028 as big-endian and 0x2800 as little-endian.
    std::uint16_t Word(std::size_t at, Encoding encoding) const {
        const std::uint8_t* p = file_.data() + at;
        return encoding == Encoding::ExplicitBig ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                                 : static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::uint32_t Long(std::size_t at, Encoding encoding) const {
        const std::uint8_t* p = file_.data() + at;
        if (encoding == Encoding::ExplicitBig)
            return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
        // The top bytes are widened before shifting, because a byte of 0x80 or more shifted left
        // by 24 doesn't fit a signed int.
        return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
    }

    // Always returns false, so a caller can record the message and give up in one statement.
    bool Fail(std::size_t at, const char* what) {
        char text[160];
        std::snprintf(text, sizeof text, "DICOM structure is broken at byte %zu: %s", at, what);
        error_ = text;
        return false;
    }

    // Elements from `at` up to `end` (or up to an item end, for undefined-length items).
    bool DataSet(std::size_t& at, std::size_t end, Encoding encoding, int depth, bool untilItemEnd = false) {
        std::uint32_t previous = 0;
        // Needed because previous starts at 0, and a first tag of (0000,0000) would otherwise
        // count as out of order.
        bool first = true;
        while (at < end) {
            // Eight bytes is the shortest header, so the tag and length can be read below without
            // further tests.
            if (end - at < 8) return Fail(at, "an element is cut off");
            const std::uint16_t group = Word(at, encoding), element = Word(at + 2, encoding);
            if (group == kItemGroup) {
                // Only an item of undefined length may be closed by a marker; in any other data
                // set a marker is an error.
                if (untilItemEnd && element == kItemEnd) {
                    if (Long(at + 4, encoding) != 0) return Fail(at, "an item end with a length");
                    at += 8;
                    return true;
                }
                return Fail(at, "an item marker inside a data set");
            }
            const std::uint32_t tag = static_cast<std::uint32_t>(group) << 16 | element;
            // Tags must rise strictly, which also refuses duplicates. ImageValueIsSane depends on
            // this to see bits allocated before bits stored and high bit.
            if (!first && tag <= previous) return Fail(at, "element tags out of order");
            first = false;
            previous = tag;
            if (!Element(at, encoding, depth, nullptr, end)) return false;
        }
        if (untilItemEnd) return Fail(at, "an item without its end");
        return true;
    }

    bool Element(std::size_t& at, Encoding encoding, int depth, std::string* syntax, std::size_t end = SIZE_MAX) {
        // The meta group loop passes no end, so the default is cut down to the file size here.
        if (end > file_.size()) end = file_.size();
        // Kept for messages and for looking back at the value representation, as the cursor moves
        // past the header before those checks.
        const std::size_t start = at;
        if (end - at < 8) return Fail(at, "an element is cut off");
        const std::uint16_t group = Word(at, encoding), element = Word(at + 2, encoding);
        std::uint32_t length = 0;
        bool sequence = false;
        if (encoding == Encoding::ImplicitLittle) {
            if (group == kMetaGroup) return Fail(at, "a meta element in an implicit data set");
            length = Long(at + 4, encoding);
            at += 8;
            // With no value representation to go by, only an undefined length reveals a sequence.
            sequence = length == kUndefinedLength;
        } else {
            const std::string_view vr(reinterpret_cast<const char*>(file_.data()) + at + 4, 2);
            if (!IsKnownVr(vr)) return Fail(at, "an unknown value representation");
            if (group == kMetaGroup) {
                const char* expected = MetaVr(element);
                if (!expected || vr != expected) return Fail(at, "a meta element of the wrong kind");
                if (element == 0x0000 && Word(at + 6, encoding) != 4) return Fail(at, "a meta group length of the wrong size");
            }
            if (HasLongLength(vr)) {
                // The long form takes 12 bytes: tag, value representation, two reserved bytes and
                // a 4-byte length.
                if (end - at < 12) return Fail(at, "an element is cut off");
                if (Word(at + 6, encoding) != 0) return Fail(at, "reserved bytes that aren't zero");
                length = Long(at + 8, encoding);
                at += 12;
            } else {
                length = Word(at + 6, encoding);
                at += 8;
            }
            sequence = vr == "SQ" || (length == kUndefinedLength && vr == "UN");
            if (length == kUndefinedLength && !sequence && !(vr == "OB" || vr == "OW"))
                return Fail(start, "an undefined length where none may be");
        }
        // Applies to the outermost data set only; the same tags inside sequences are left alone.
        // Implicit files have no value representation to compare, so just their length is checked.
        if (const TypedElement* typed = Typed(group, element); typed && depth == 0) {
            if (encoding != Encoding::ImplicitLittle &&
                !MatchesVr(typed->vr, std::string_view(reinterpret_cast<const char*>(file_.data()) + start + 4, 2)))
                return Fail(start, "an image element of the wrong kind");
            if (length == kUndefinedLength || (typed->length && length != typed->length))
                return Fail(start, "an image element of the wrong length");
        }
        // Written as a subtraction because at never exceeds end here, whereas at + length could
        // overflow where std::size_t has 32 bits.
        if (length != kUndefinedLength && length > end - at) return Fail(start, "an element longer than the file");
        // Must follow the length check, which ensures that the two bytes of the value exist.
        if (depth == 0 && group == 0x0028 && length == 2 && !ImageValueIsSane(element, Word(at, encoding)))
            return Fail(start, "an image element with an impossible value");
        const bool pixelData = group == 0x7FE0 && element == 0x0010;
        if (length == kUndefinedLength) {
            // Each level of nesting recurses through Items and DataSet, so this limit also bounds
            // the stack that a file can use.
            if (depth >= kMaxNesting) return Fail(start, "sequences nested too deep");
            return pixelData && !sequence ? Fragments(at, end, encoding) : Items(at, end, encoding, depth + 1);
        }
        if (sequence && encoding == Encoding::ImplicitLittle) {
            // Implicit files don't say which elements are sequences: take the value as opaque.
        } else if (sequence) {
            if (depth >= kMaxNesting) return Fail(start, "sequences nested too deep");
            const std::size_t valueEnd = at + length;
            if (!Items(at, valueEnd, encoding, depth + 1)) return false;
            // An end marker can stop Items early; leftover bytes inside the stated length are then
            // an error.
            if (at != valueEnd) return Fail(at, "a sequence whose items don't fill it");
            return true;
        }
        if (syntax && group == kMetaGroup && element == 0x0010)
            syntax->assign(reinterpret_cast<const char*>(file_.data()) + at, length);
        at += length;
        return true;
    }

    // Items of a sequence, up to `end` or to the sequence end marker.
    bool Items(std::size_t& at, std::size_t end, Encoding encoding, int depth) {
        const bool defined = end != file_.size();
        while (at < end) {
            if (end - at < 8) return Fail(at, "an item is cut off");
            const std::uint16_t group = Word(at, encoding), element = Word(at + 2, encoding);
            const std::uint32_t length = Long(at + 4, encoding);
            if (group != kItemGroup) return Fail(at, "a sequence holds something other than items");
            at += 8;
            if (element == kSequenceEnd) return length == 0 ? true : Fail(at - 8, "a sequence end with a length");
            if (element != kItem) return Fail(at - 8, "an unknown item marker");
            // The nested DataSet consumes the item end marker too, so the cursor is already at the
            // next item.
            if (length == kUndefinedLength) {
                if (!DataSet(at, end, encoding, depth, true)) return false;
                continue;
            }
            if (length > end - at) return Fail(at - 8, "an item longer than its sequence");
            // The nested walk gets its own cursor and ends at the item's stated length, which no
            // element in it may cross.
            std::size_t inner = at;
            if (!DataSet(inner, at + length, encoding, depth)) return false;
            at += length;
        }
        return defined ? true : Fail(at, "a sequence without its end");
    }

    // Encapsulated pixel data: items of bytes up to the sequence end.
    bool Fragments(std::size_t& at, std::size_t end, Encoding encoding) {
        // Each fragment is checked against the bytes left, so at never passes end and this
        // unsigned subtraction can't wrap. The fragments' contents are skipped unread.
        while (end - at >= 8) {
            const std::uint16_t group = Word(at, encoding), element = Word(at + 2, encoding);
            const std::uint32_t length = Long(at + 4, encoding);
            at += 8;
            if (group != kItemGroup) return Fail(at - 8, "pixel data fragments without item markers");
            if (element == kSequenceEnd) return length == 0 ? true : Fail(at - 8, "a fragment end with a length");
            if (element != kItem || length == kUndefinedLength || length > end - at)
                return Fail(at - 8, "a broken pixel data fragment");
            at += length;
        }
        return Fail(at, "pixel data fragments without their end");
    }

    // GDCM asserts on pixel descriptions no file can have; the walker stops them first.
    bool ImageValueIsSane(std::uint16_t element, std::uint16_t value) {
        // With 16 bits allocated, 12 bits stored and high bit 11 pass, while 17 bits stored or
        // high bit 16 are refused.
        switch (element) {
        case 0x0002: return value >= 1 && value <= 4;  // samples per pixel
        case 0x0006: case 0x0103: return value <= 1;  // planar configuration, pixel representation
        case 0x0100:  // bits allocated
            bitsAllocated_ = value;
            // This list is wider than what Decode supports: 12, 24 and 64 pass here and are turned
            // down there.
            return value == 1 || value == 8 || value == 12 || value == 16 || value == 24 || value == 32 || value == 64;
        case 0x0101: return value >= 1 && (bitsAllocated_ == 0 || value <= bitsAllocated_);  // bits stored
        case 0x0102: return bitsAllocated_ == 0 ? value < 64 : value < bitsAllocated_;        // high bit
        default: return true;
        }
    }

    std::span<const std::uint8_t> file_;
    std::string error_;
    // Stays 0 until bits allocated has been read; the checks on bits stored and high bit then use
    // looser limits.
    std::uint16_t bitsAllocated_ = 0;
};

}  // namespace

// Each call uses a new Walker, so no state carries over from one file to the next.
std::string CheckStructure(std::span<const std::uint8_t> file) { return Walker(file).Check(); }

}  // namespace pixmill::codec::dicom
