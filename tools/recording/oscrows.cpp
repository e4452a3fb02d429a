/*
 * Turns one OSC datagram into table rows, and rows back into a datagram. appendRows splits a
 * datagram with rowsOf and messageRow, then rebuilds it with buildDatagram. It keeps the rows only
 * when the rebuilt bytes equal the input; otherwise it emits one row holding the whole datagram in
 * hex. buildDatagram picks among three shapes by the first row: no address means hex bytes, no
 * timetag means a lone message, and otherwise a bundle whose elements each come from
 * appendMessage. Numbers go through appendReal and parseReal, which spell out infinities and NaN
 * payloads so each float and double reads back to the same bits.
 */
#include "oscrows.h"

#include "script.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace recording {

namespace {

std::string quoted(std::string_view text) { return kdk::quotedForMessage(text); }

// The eight bytes that open an OSC bundle, the terminating NUL included; rowsOf compares all eight
// and buildDatagram writes all eight.
constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
constexpr char kHex[] = "0123456789abcdef";

// Reads `bytes` bytes as a big-endian unsigned number, first byte most significant: bytes 00 00 01
// 02 with a count of 4 give 258. Callers pass at most 8.
std::uint64_t readBig(const char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Writes the low `bytes` bytes of v, most significant first, the inverse of readBig: 258 with a
// count of 4 gives 00 00 01 02.
void appendBig(std::string &out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Two lowercase hex digits per byte, high nibble first, so byte 0xA5 becomes "a5" and the output
// is twice the input's length.
void appendHex(std::string &out, const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

// Value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the bytes spelled by pairs of hex digits. It returns false for an odd length or a
// non-hex character, and by then some bytes may already be appended. Empty text appends nothing
// and returns true.
bool parseHex(std::string_view text, std::string &out)
{
    if (text.size() % 2)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The rows keep text readable in any editor, and a spreadsheet's import
// would mangle anything else; such strings go out as hex instead.
bool isUtf8(std::string_view s)
{
    // Decodes one sequence at a time: the lead byte gives the number of continuation bytes and the
    // top bits of the code point; bytes below 0x80 stand alone.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            more = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more, which must lie inside the string.
        if (i + more >= s.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Rejects overlong forms (for example a two-byte sequence for a value below 0x80), values
        // past 0x10ffff and the surrogate range. For C3 A9, cp is 0x03, then (0x03 << 6) | 0x29 =
        // 0xE9, which is at least 0x80, so it passes.
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

// Per-type facts for the two real formats: the unsigned integer of the same width, the significant
// digits that make the text read back to the same value, and the mantissa's top bit, which marks a
// quiet NaN.
template <typename F> struct Bits;
template <> struct Bits<float> {
    using U = std::uint32_t;
    static constexpr int digits = 9;
    static constexpr U quiet = U(1) << 22;
};
template <> struct Bits<double> {
    using U = std::uint64_t;
    static constexpr int digits = 17;
    static constexpr U quiet = U(1) << 51;
};

// Writes a float or double as text that parseReal turns back into exactly the same bits.
template <typename F> void appendReal(std::string &out, F value)
{
    using U = typename Bits<F>::U;
    if (std::isnan(value)) {
        U bits;
        std::memcpy(&bits, &value, sizeof bits);
        // mantissa keeps the quiet bit and all bits below it; payload drops the quiet bit. For
        // float bits 0x7fc00005, mantissa is 0x400005, the quiet bit is set and payload is 5, so
        // the text is "nan(0x5)".
        const U mantissa = bits & ((Bits<F>::quiet << 1) - 1);
        const U payload = mantissa & (Bits<F>::quiet - 1);
        if (std::signbit(value))
            out += '-';
        out += (mantissa & Bits<F>::quiet) ? "nan" : "snan";
        if (payload) {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(payload), 16);
            out += "(0x";
            out.append(buf, r.ptr);
            out += ')';
        }
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // to_chars, not printf: the same text as %.9g (%.17g) in any locale.
    char buf[40];
    // Negative zero keeps its sign here, so "-0" reads back as -0 rather than +0.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, Bits<F>::digits);
    out.append(buf, r.ptr);
}

// Expects b in lowercase: OR-ing 0x20 lowercases an ASCII letter in a, so "NaN" matches "nan".
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != b[i])
            return false;
    return true;
}

// Reads the text appendReal writes, and plain decimal numbers, into value; on false, value is left
// untouched. A leading sign is taken first and applies to NaN, infinity and numbers alike.
template <typename F> bool parseReal(std::string_view text, F &value)
{
    using U = typename Bits<F>::U;
    std::string_view s = text;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.remove_prefix(1);
    if (s.empty())
        return false;
    // snan is tested before nan. For a double, "snan(0x5)" gives exponent bits 0x7ff0000000000000,
    // payload 5 and the quiet bit clear.
    const bool signalling = s.size() >= 4 && equalsNoCase(s.substr(0, 4), "snan");
    if (signalling || (s.size() >= 3 && equalsNoCase(s.substr(0, 3), "nan"))) {
        s.remove_prefix(signalling ? 4 : 3);
        U payload = 0;
        if (!s.empty()) {
            // A payload must be written as "(0x" digits ")" with at least one digit, and must stay
            // below the quiet bit, because the nan or snan spelling alone sets or clears that bit.
            if (s.size() < 5 || s.substr(0, 3) != "(0x" || s.back() != ')')
                return false;
            const std::string_view digits = s.substr(3, s.size() - 4);
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), payload, 16);
            if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || payload >= Bits<F>::quiet)
                return false;
        }
        if (signalling && payload == 0)
            return false; // that would be infinity
        // All exponent bits set, as in every NaN.
        const U exponent = std::is_same_v<F, float> ? U(0x7f800000u) : U(0x7ff0000000000000ull);
        U bits = exponent | payload | (signalling ? 0 : Bits<F>::quiet);
        if (negative)
            bits |= U(1) << (sizeof(U) * 8 - 1);
        std::memcpy(&value, &bits, sizeof bits);
        return true;
    }
    // Infinity must be the whole remaining text; "infx" falls through and fails below.
    if (equalsNoCase(s, "inf") || equalsNoCase(s, "infinity")) {
        value = negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
        return true;
    }
    // After one sign is removed only a digit or a point may start a number. This keeps out "--1",
    // which from_chars would read as -1 and the negation would then turn into 1.
    if (s[0] != '.' && (s[0] < '0' || s[0] > '9'))
        return false;
    F parsed = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // Out of range is a number too large for the type: not one a recording holds.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    // Negating a parsed 0 gives -0, so "-0" round-trips.
    value = negative ? -parsed : parsed;
    return true;
}

// The bits of a number given as text, big-endian, as OSC carries them.
template <typename F> bool appendRealText(std::string &out, const std::string &text)
{
    F value = 0;
    if (!parseReal(text, value))
        return false;
    // For a float, "1" gives bits 0x3f800000, written as 3f 80 00 00.
    typename Bits<F>::U bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendBig(out, bits, sizeof bits);
    return true;
}

// Decimal integer of type I, with an optional leading '+'. from_chars accepts '-' only for signed
// types, so "-1" fails as a uint64 timetag. The text must be nonempty and wholly used, and values
// outside I's range fail.
template <typename I> bool parseInteger(std::string_view s, I &value)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// True when values from `from` on are all empty.
bool onlyEmpty(const std::vector<std::string> &values, std::size_t from)
{
    for (std::size_t i = from; i < values.size(); ++i)
        if (!values[i].empty())
            return false;
    return true;
}

// Type tags that carry no data.
bool isEmptyTag(char tag) { return std::strchr("TFNI[]", tag) != nullptr; }
// The NUL test is needed because strchr also finds the string's own terminator when asked for
// '\0'.
bool isKnownTag(char tag) { return tag != '\0' && std::strchr("ifsSbhtdcrmTFNI[]", tag) != nullptr; }

// An OSC string at data[pos]: its text, and pos moved past its padding.
bool readString(const char *data, std::size_t size, std::size_t &pos, std::string_view &text)
{
    // The text runs to the first NUL in the remaining bytes; no NUL means an unterminated string.
    // Requires pos <= size.
    const void *nul = std::memchr(data + pos, '\0', size - pos);
    if (!nul)
        return false;
    const std::size_t length = static_cast<const char *>(nul) - (data + pos);
    text = std::string_view(data + pos, length);
    // The text plus at least one NUL, rounded up to four bytes: length 2 moves pos by 4, length 4
    // by 8. It returns false when that padding runs past the end.
    pos += (length + 4) & ~std::size_t(3);
    return pos <= size;
}

void appendString(std::string &out, std::string_view text)
{
    out += text;
    // Always one to four NULs, matching readString: "/a" gets two and "/abc" gets four.
    out.append(4 - text.size() % 4, '\0');
}

// One message as a row; false for what rows cannot say.
bool messageRow(const char *data, std::size_t size, Row &row)
{
    // Reads in OSC order: the address, the type tag string starting with ',', then one argument
    // per tag that carries data. The row keeps the tags without the comma.
    std::size_t pos = 0;
    std::string_view address, tags;
    if (!readString(data, size, pos, address) || address.empty() || address[0] != '/' || !isUtf8(address))
        return false;
    if (pos >= size || data[pos] != ',' || !readString(data, size, pos, tags))
        return false;
    tags.remove_prefix(1);
    row.address = std::string(address);
    row.types = std::string(tags);
    for (const char tag : tags) {
        if (!isKnownTag(tag))
            return false;
        if (isEmptyTag(tag))
            continue;
        std::string value;
        // h, d and t carry eight bytes; the other fixed-size tags carry four.
        const std::size_t width = std::strchr("hdt", tag) ? 8 : 4;
        if (tag == 's' || tag == 'S') {
            std::string_view text;
            if (!readString(data, size, pos, text) || !isUtf8(text))
                return false;
            value = std::string(text);
        } else if (tag == 'b') {
            if (size - pos < 4)
                return false;
            // A blob is a four-byte length, the bytes, then padding to a multiple of four, so
            // length 5 takes 4 + 5 + 3 bytes. The length is checked against what is left before
            // any bytes are read.
            const std::uint64_t length = readBig(data + pos, 4);
            pos += 4;
            if (length > size - pos)
                return false;
            appendHex(value, data + pos, length);
            pos += (length + 3) & ~std::uint64_t(3);
            if (pos > size)
                return false;
        } else {
            if (size - pos < width)
                return false;
            const std::uint64_t bits = readBig(data + pos, static_cast<int>(width));
            pos += width;
            switch (tag) {
            case 'i':
            case 'c':
                // i and c are written as signed 32-bit decimal, so bits 0xffffffff become "-1".
                value = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
                break;
            case 'h':
                value = std::to_string(static_cast<std::int64_t>(bits));
                break;
            case 't':
                // A time tag is written as its raw unsigned 64-bit value in decimal.
                value = std::to_string(bits);
                break;
            case 'f': {
                float f;
                const auto b32 = static_cast<std::uint32_t>(bits);
                std::memcpy(&f, &b32, sizeof f);
                appendFloat(value, f);
                break;
            }
            case 'd': {
                double d;
                std::memcpy(&d, &bits, sizeof d);
                appendReal(value, d);
                break;
            }
            default: // r, m: four bytes
                // The four bytes just consumed, written as eight hex digits.
                appendHex(value, data + pos - 4, 4);
            }
        }
        row.values.push_back(std::move(value));
    }
    // Any bytes after the last argument make the message unrepresentable, since appendMessage
    // would not write them back.
    return pos == size;
}

// Appends one row per message of a bundle, each with the bundle's time tag in decimal, or a single
// row for a plain message. Rows may already be appended when a later element fails; appendRows
// drops them.
bool rowsOf(const char *data, std::size_t size, std::vector<Row> &rows)
{
    if (size >= 16 && std::memcmp(data, kBundleTag, 8) == 0) {
        const std::string timetag = std::to_string(readBig(data + 8, 8));
        std::size_t pos = 16;
        if (pos == size)
            return false; // an empty bundle has no row to stand for it
        while (pos < size) {
            if (size - pos < 4)
                return false;
            const std::uint64_t length = readBig(data + pos, 4);
            pos += 4;
            // Each element is a size followed by that many bytes and must start with '/'. So an
            // element that is itself a bundle fails, and so does a zero size.
            if (length == 0 || length > size - pos || data[pos] != '/')
                return false; // nested bundles too
            Row row;
            row.timetag = timetag;
            if (!messageRow(data + pos, length, row))
                return false;
            rows.push_back(std::move(row));
            pos += length;
        }
        return true;
    }
    Row row;
    if (!messageRow(data, size, row))
        return false;
    rows.push_back(std::move(row));
    return true;
}

// Sets whichever of error and badRow were given and returns false, so callers can write return
// fail(...).
bool fail(std::string *error, std::size_t *badRow, std::size_t row, std::string message)
{
    if (error)
        *error = std::move(message);
    if (badRow)
        *badRow = row;
    return false;
}


// The message of one row, appended to `out`.
bool appendMessage(std::string &out, const Row &row, std::string *error)
{
    // Encodes one row as an OSC message. Requires a nonempty row.address, since its first byte is
    // read; buildDatagram checks this before calling.
    auto failed = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return false;
    };
    if (row.address[0] != '/')
        return failed("address " + quoted(row.address) + " does not start with '/'");
    if (row.address.find('\0') != std::string::npos)
        return failed("address holds a NUL byte");
    std::size_t dataTags = 0;
    for (const char tag : row.types) {
        if (!isKnownTag(tag))
            return failed("unknown type tag " + quoted(std::string(1, tag)) + " in " + quoted(row.types));
        dataTags += !isEmptyTag(tag);
    }
    // A message without arguments still fills the value column, and a
    // spreadsheet that saves the table again fills every row to the widest.
    if (row.values.size() < dataTags || !onlyEmpty(row.values, dataTags))
        return failed("type tags " + quoted(row.types) + " want " + std::to_string(dataTags) + " value" +
                      (dataTags == 1 ? "" : "s") + ", the row has " + std::to_string(row.values.size()));
    appendString(out, row.address);
    appendString(out, "," + row.types);
    std::size_t v = 0;
    for (const char tag : row.types) {
        if (isEmptyTag(tag))
            continue;
        const std::string &text = row.values[v++];
        // v has just been incremented, so the messages number values from 1.
        const std::string which = "value " + std::to_string(v) + " (" + std::string(1, tag) + ") ";
        bool ok = true;
        switch (tag) {
        case 'i':
        case 'c': {
            std::int32_t i = 0;
            ok = parseInteger(text, i);
            // Negative ints go out as two's complement, so -1 becomes ff ff ff ff.
            appendBig(out, static_cast<std::uint32_t>(i), 4);
            break;
        }
        case 'h': {
            std::int64_t h = 0;
            ok = parseInteger(text, h);
            appendBig(out, static_cast<std::uint64_t>(h), 8);
            break;
        }
        case 't': {
            std::uint64_t t = 0;
            ok = parseInteger(text, t);
            appendBig(out, t, 8);
            break;
        }
        case 'f':
            ok = appendRealText<float>(out, text);
            break;
        case 'd':
            ok = appendRealText<double>(out, text);
            break;
        case 's':
        case 'S':
            if (text.find('\0') != std::string::npos)
                return failed(which + "holds a NUL byte");
            appendString(out, text);
            break;
        case 'b': {
            std::string bytes;
            ok = parseHex(text, bytes);
            // Blob: length, bytes, then padding to a multiple of four. Unlike strings, a length
            // that is already a multiple of four gets no padding.
            appendBig(out, bytes.size(), 4);
            out += bytes;
            out.append((4 - bytes.size() % 4) % 4, '\0');
            break;
        }
        default: { // r, m
            std::string bytes;
            // Exactly eight hex digits, that is four bytes.
            ok = parseHex(text, bytes) && bytes.size() == 4;
            out += bytes;
        }
        }
        // A parse failure is reported after its bytes were appended; callers discard the output on
        // false.
        if (!ok)
            return failed(which + quoted(text) + " is not a valid " +
                          (tag == 'f' || tag == 'd' ? "number"
                           : tag == 'b'             ? "hex string"
                           : tag == 'r' || tag == 'm' ? "group of 8 hex digits"
                                                    : "integer"));
    }
    return true;
}

} // namespace

// Public entry points that fix the templates to float.
void appendFloat(std::string &out, float value) { appendReal(out, value); }

bool parseFloat(std::string_view text, float &value) { return parseReal(text, value); }

void appendRows(const char *data, std::size_t size, std::uint64_t micros, std::uint64_t number,
                std::vector<Row> &out)
{
    // first marks where this datagram's rows begin, so the check and the fallback touch only them.
    // Example: the 8 bytes "/a\0\0,\0\0\0" give a row with address "/a", no types and no values,
    // which rebuilds to the same 8 bytes.
    const std::size_t first = out.size();
    std::string rebuilt;
    // The rows must give back these very bytes (padding, sizes, the spelling
    // of every value), or the datagram is kept as hex.
    bool exact = rowsOf(data, size, out) &&
                 buildDatagram(out.data() + first, out.size() - first, rebuilt, nullptr, nullptr) &&
                 rebuilt.size() == size && std::memcmp(rebuilt.data(), data, size) == 0;
    // The fallback row has an empty address, timetag and types, and its only value is the hex of
    // the whole datagram; buildDatagram reads it back.
    if (!exact) {
        out.resize(first);
        Row row;
        row.values.emplace_back();
        appendHex(row.values.back(), data, size);
        out.push_back(std::move(row));
    }
    // Every row of the datagram, in either form, gets the same time and number.
    for (std::size_t i = first; i < out.size(); ++i) {
        out[i].micros = micros;
        out[i].datagram = number;
    }
}

// Picks the form from the first row: an empty address means hex, an empty timetag a lone message,
// and anything else a bundle. Hex and lone message allow exactly one row. A bundle needs the same
// time tag on every row and prefixes each message with its four-byte size. datagram is cleared
// first and may hold partial bytes after a failure.
bool buildDatagram(const Row *first, std::size_t count, std::string &datagram, std::string *error,
                   std::size_t *badRow)
{
    datagram.clear();
    if (count == 0)
        return fail(error, badRow, 0, "no rows");
    const Row &head = first[0];
    if (head.address.empty()) {
        if (count > 1)
            return fail(error, badRow, 1, "datagram " + std::to_string(head.datagram) +
                                              " is kept as hex and has no other rows");
        // Trailing empty values are allowed because a spreadsheet may pad the row; a row with no
        // value at all gives an empty datagram.
        if (!head.timetag.empty() || !head.types.empty() || !onlyEmpty(head.values, 1))
            return fail(error, badRow, 0,
                        "a row without an address holds a datagram in hex: timetag and types stay empty");
        if (!head.values.empty() && !parseHex(head.values[0], datagram))
            return fail(error, badRow, 0, "bytes " + quoted(head.values[0]) + " are not hex");
        return true;
    }
    std::string what;
    if (head.timetag.empty()) {
        if (count > 1)
            return fail(error, badRow, 1, "datagram " + std::to_string(head.datagram) +
                                              " is a message alone (no timetag) and has no other rows");
        if (!appendMessage(datagram, head, &what))
            return fail(error, badRow, 0, what);
        return true;
    }
    std::uint64_t timetag = 0;
    if (!parseInteger(head.timetag, timetag))
        return fail(error, badRow, 0, "timetag " + quoted(head.timetag) + " is not a whole number");
    datagram.assign(kBundleTag, sizeof kBundleTag);
    appendBig(datagram, timetag, 8);
    std::string message;
    for (std::size_t i = 0; i < count; ++i) {
        if (first[i].timetag != head.timetag)
            return fail(error, badRow, i, "timetag " + quoted(first[i].timetag) + " differs from " +
                                              quoted(head.timetag) + " of the datagram's first row");
        if (first[i].address.empty())
            return fail(error, badRow, i, "a row without an address in a bundle");
        message.clear();
        if (!appendMessage(message, first[i], &what))
            return fail(error, badRow, i, what);
        // Each bundle element is preceded by its size; appendMessage pads messages to four bytes,
        // so the elements stay aligned.
        appendBig(datagram, message.size(), 4);
        datagram += message;
    }
    return true;
}

} // namespace recording
