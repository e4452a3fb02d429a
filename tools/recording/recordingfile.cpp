/*
 * Writes recording rows as CSV text and reads such text back. A file starts with a '#' line naming
 * the program and start time, then the column row kColumns, one line per row from appendCsvLine,
 * and a '# stopped at' line from fileFooter. Reading feeds chunks through CsvReader, which splits
 * quoted fields and comment lines and calls back once per record. readChunks checks the header,
 * gathers consecutive rows with one datagram number and hands each group to the DatagramRows
 * callback. Datagram numbers must rise and times may not go back.
 */
#include "recordingfile.h"

#include "platform.h"
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace recording {

// The column row; a file that is read must have a header whose first five names match these.
const char kColumns[] = "t,datagram,timetag,address,types,value";

namespace {

std::string quoted(std::string_view text) { return kdk::quotedForMessage(text); }

// Start of the footer line; readChunks looks for it in comment lines to recover the stop time.
constexpr char kStoppedAt[] = "# stopped at ";
// A field this long is no recording's: a datagram is at most 64 KiB, twice
// that in hex.
constexpr std::size_t kMaxField = 1u << 18;

// Writes a field bare when it holds no comma, quote, CR, LF or '#'. Otherwise it wraps the field
// in double quotes and doubles each quote, so a"b becomes "a""b".
void appendField(std::string &out, std::string_view field)
{
    // '#' too: pandas' comment= and R's comment.char stop at it outside quotes.
    if (field.find_first_of(",\"\r\n#") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the
// C library's gmtime, which differs between the platforms.
void civilFromDays(long long days, int &year, unsigned &month, unsigned &day)
{
    // Counts days from 0000-03-01, so each 400-year era of 146097 days starts in March and a leap
    // day falls at the end of a year; era rounds down for earlier dates. For days = 0: days
    // 719468, era 4, doe 135080, yoe 369, doy 306, mp 10. That gives day 1, month 1 and year 369 +
    // 1600 + 1 = 1970.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, 0 to 11; values 10 and 11 are January and February of the next
    // year, hence the + (month <= 2).
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Reads seconds with up to six decimals as microseconds: in "1.25" the fraction "25" is padded to
// "250000", giving 1250000. A dot with no digits after it, more than six decimals, a sign or an
// empty whole part all fail. The cap of 10^12 seconds keeps seconds * 1000000 below 2^64.
bool parseSeconds(std::string_view text, std::uint64_t &micros)
{
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || fraction.size() > 6 || (dot != std::string_view::npos && fraction.empty()))
        return false;
    std::uint64_t seconds = 0, part = 0;
    auto r = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    if (r.ec != std::errc() || r.ptr != whole.data() + whole.size() || seconds > 1000000000000ull)
        return false;
    std::string digits(fraction);
    digits.append(6 - digits.size(), '0');
    r = std::from_chars(digits.data(), digits.data() + digits.size(), part);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return false;
    micros = seconds * 1000000 + part;
    return true;
}

// Unsigned decimal with no sign; empty text or trailing characters fail.
bool parseNumber(std::string_view text, std::uint64_t &value)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}


// Splits the file into records, honouring quotes; a record may span lines.
class CsvReader {
public:
    // Returns false when a record is done or the input ended; check done().
    template <typename Record> bool feed(std::string_view chunk, Record &&record, std::string *error)
    {
        for (const char c : chunk) {
            // The first byte of a record decides whether the record is a comment line. startLine_
            // keeps the line a record began on, so messages about multi-line quoted records name
            // its first line.
            if (atStart_) {
                atStart_ = false;
                startLine_ = line_;
                comment_ = c == '#';
            }
            // line_ counts every newline, including those inside quotes and comments, so it stays
            // the file's line number.
            if (c == '\n')
                ++line_;
            // A comment runs to the end of its line and keeps its leading '#'; quotes and commas
            // in it mean nothing.
            if (comment_) {
                if (c == '\n')
                    finishComment(record);
                else
                    field_ += c;
                continue;
            }
            if (quoted_) {
                if (c == '"') {
                    quoted_ = false;
                    afterQuote_ = true;
                } else {
                    field_ += c;
                }
            } else if (c == '"') {
                // A quote right after a closing quote is a doubled quote: the quote is kept and
                // the field reopens.
                if (afterQuote_) {
                    field_ += '"'; // "" inside quotes
                    quoted_ = true;
                    afterQuote_ = false;
                } else if (field_.empty()) {
                    quoted_ = true;
                } else {
                    return fail(error, "a quote in the middle of an unquoted field");
                }
            } else if (c == ',') {
                endField();
            } else if (c == '\n') {
                // For CRLF endings, a CR ending an unquoted field is dropped; after a quoted field
                // the CR was already skipped by the branch below.
                if (!afterQuote_ && !field_.empty() && field_.back() == '\r')
                    field_.pop_back();
                if (!endRecord(record, error))
                    return false;
            } else if (afterQuote_ && c != '\r') {
                return fail(error, "text after a closing quote");
            } else if (!afterQuote_) {
                field_ += c;
            }
            // Checked at each byte, so an unclosed quote stops at kMaxField instead of growing
            // with the file.
            if (field_.size() > kMaxField)
                return fail(error, "a field longer than " + std::to_string(kMaxField) + " bytes");
        }
        return true;
    }

    // Called at the end of input: it ends a last record or comment that had no trailing newline.
    template <typename Record> bool finish(Record &&record, std::string *error)
    {
        if (quoted_)
            return fail(error, "a quoted field is not closed");
        if (comment_)
            finishComment(record);
        else if (!atStart_)
            return endRecord(record, error);
        return true;
    }

    int startLine() const { return startLine_; }

private:
    // Prefixes the current line number; error must not be null.
    bool fail(std::string *error, const std::string &what)
    {
        *error = "line " + std::to_string(line_) + ": " + what;
        return false;
    }
    void endField()
    {
        fields_.push_back(std::move(field_));
        field_.clear();
        afterQuote_ = false;
    }
    template <typename Record> bool endRecord(Record &record, std::string *error)
    {
        endField();
        // A blank line yields one empty field and is skipped without calling record.
        const bool blank = fields_.size() == 1 && fields_[0].empty();
        // The callback gets the fields by reference and may move out of them; they are cleared
        // right after.
        bool ok = blank || record(fields_, std::string_view(), error);
        fields_.clear();
        atStart_ = true;
        return ok;
    }
    template <typename Record> void finishComment(Record &record)
    {
        if (!field_.empty() && field_.back() == '\r')
            field_.pop_back();
        std::vector<std::string> none;
        // A comment reaches the callback as an empty field list plus its text, with a null error
        // pointer.
        record(none, std::string_view(field_), nullptr);
        field_.clear();
        comment_ = false;
        atStart_ = true;
    }

    std::vector<std::string> fields_;
    std::string field_;
    int line_ = 1;
    int startLine_ = 1;
    bool atStart_ = true;
    bool comment_ = false;
    bool quoted_ = false;
    bool afterQuote_ = false;
};

} // namespace

std::string formatSeconds(std::uint64_t micros)
{
    char buf[32];
    // Whole seconds, a point and six digits of microseconds: 1250000 gives "1.250000".
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return buf;
}

std::string fileHeader(std::string_view program, std::chrono::system_clock::time_point started)
{
    using namespace std::chrono;
    // Splits into days and time of day by floor division, so times before 1970 land in the right
    // day: us = -1 gives days -1 and inDay 86399999999, that is 1969-12-31T23:59:59.999999Z.
    const long long us = duration_cast<microseconds>(started.time_since_epoch()).count();
    long long days = us / 86400000000LL;
    long long inDay = us % 86400000000LL;
    if (inDay < 0) {
        inDay += 86400000000LL;
        --days;
    }
    int year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    const long long s = inDay / 1000000;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ", year, month, day, s / 3600,
                  s / 60 % 60, s % 60, inDay % 1000000);
    return "# " + std::string(program) + " recording, started " + stamp + "\n" + kColumns + "\n";
}

std::string fileFooter(std::uint64_t micros, std::uint64_t notRecorded)
{
    // Writes, for example, "# stopped at 12.500000 s; 1 datagram not recorded"; readChunks reads
    // the time back, up to the first space after the prefix.
    return kStoppedAt + formatSeconds(micros) + " s; " + std::to_string(notRecorded) + " datagram" +
           (notRecorded == 1 ? "" : "s") + " not recorded\n";
}

void appendCsvLine(std::string &out, const Row &row)
{
    out += formatSeconds(row.micros);
    out += ',';
    out += std::to_string(row.datagram);
    out += ',';
    out += row.timetag;
    out += ',';
    appendField(out, row.address);
    out += ',';
    appendField(out, row.types);
    // The value column is there even for a message without arguments.
    if (row.values.empty())
        out += ',';
    for (const std::string &v : row.values) {
        out += ',';
        appendField(out, v);
    }
    out += '\n';
}

namespace {

// The file's text as `read` hands it out (like read(): bytes, 0 at the end,
// -1 with errno set); `path` names it in messages.
bool readChunks(const std::function<long long(char *, unsigned)> &read, const std::string &path,
                const DatagramRows &datagram, std::uint64_t *stoppedMicros, std::string *error)
{
    CsvReader csv;
    bool header = false;
    std::vector<Row> rows;
    std::string what;
    std::uint64_t lastMicros = 0;
    bool anyRow = false;

    // Hands the gathered rows of one datagram to the callback and empties the list. On failure it
    // prefixes the line of the row at badRow, or of the first row when badRow is out of range.
    auto flush = [&]() {
        if (rows.empty())
            return true;
        std::size_t bad = 0;
        if (!datagram(rows, &what, &bad)) {
            what = "line " + std::to_string(rows[bad < rows.size() ? bad : 0].line) + ": " + what;
            return false;
        }
        rows.clear();
        return true;
    };
    auto record = [&](std::vector<std::string> &fields, std::string_view comment, std::string *err) {
        if (fields.empty()) {
            // Only a footer comment is read, and only when the caller asks for the stop time; a
            // time that does not parse is ignored.
            if (comment.substr(0, sizeof kStoppedAt - 1) == kStoppedAt && stoppedMicros) {
                const std::string_view rest = comment.substr(sizeof kStoppedAt - 1);
                std::uint64_t micros = 0;
                if (parseSeconds(rest.substr(0, rest.find(' ')), micros))
                    *stoppedMicros = micros;
            }
            return true;
        }
        const std::string at = "line " + std::to_string(csv.startLine()) + ": ";
        // The first record that is not a comment must be the header.
        if (!header) {
            // A spreadsheet may add a byte-order mark when it saves the table again.
            if (fields[0].compare(0, 3, "\xef\xbb\xbf") == 0)
                fields[0].erase(0, 3);
            std::string names;
            for (std::size_t i = 0; i < fields.size() && i < 5; ++i)
                names += (i ? "," : "") + fields[i];
            // Only the first five columns are checked, so the value column's name may be missing
            // or differ; fewer than five fields fail.
            if (std::string(kColumns).compare(0, names.size(), names) != 0 || fields.size() < 5) {
                *err = at + "expected the header row " + kColumns + ", got " + quoted(names);
                return false;
            }
            header = true;
            return true;
        }
        if (fields.size() < 5) {
            *err = at + "expected at least 5 fields (t,datagram,timetag,address,types), got " +
                   std::to_string(fields.size());
            return false;
        }
        Row row;
        row.line = csv.startLine();
        if (!parseSeconds(fields[0], row.micros)) {
            *err = at + "t " + quoted(fields[0]) + " is not seconds such as 1.250000";
            return false;
        }
        if (!parseNumber(fields[1], row.datagram) || row.datagram == 0) {
            *err = at + "datagram " + quoted(fields[1]) + " is not a number from 1 up";
            return false;
        }
        // Rows of one datagram are consecutive: a new number flushes the current group before this
        // row starts the next.
        if (!rows.empty() && row.datagram != rows.front().datagram) {
            if (row.datagram < rows.front().datagram) {
                *err = at + "datagram " + fields[1] + " comes after datagram " +
                       std::to_string(rows.front().datagram) + ": the numbers only go up";
                return false;
            }
            if (!flush()) {
                *err = what;
                return false;
            }
        }
        // All rows of a datagram share its time, and a new datagram may not start before the
        // previous one.
        if (!rows.empty() && row.micros != rows.front().micros) {
            *err = at + "t " + fields[0] + " differs from the datagram's first row (" +
                   formatSeconds(rows.front().micros) + ")";
            return false;
        }
        if (rows.empty() && anyRow && row.micros < lastMicros) {
            *err = at + "t " + fields[0] + " goes back before " + formatSeconds(lastMicros);
            return false;
        }
        row.timetag = std::move(fields[2]);
        row.address = std::move(fields[3]);
        row.types = std::move(fields[4]);
        // Every field from the sixth on is a value; a spreadsheet's padding arrives here as
        // trailing empty values.
        row.values.assign(std::make_move_iterator(fields.begin() + 5), std::make_move_iterator(fields.end()));
        lastMicros = row.micros;
        anyRow = true;
        rows.push_back(std::move(row));
        return true;
    };

    // The reader keeps partial fields and records between chunks, so a record may straddle reads.
    char buffer[65536];
    for (;;) {
        const long long n = read(buffer, sizeof buffer);
        if (n < 0) {
            *error = path + ": cannot read: " + std::strerror(errno);
            return false;
        }
        // A read of 0 ends the input and lets the reader close a last record that has no newline.
        const bool ok = n == 0 ? csv.finish(record, &what)
                               : csv.feed(std::string_view(buffer, static_cast<std::size_t>(n)), record, &what);
        if (!ok) {
            *error = path + ": " + what;
            return false;
        }
        if (n == 0)
            break;
    }
    // A file with only comments, or with nothing in it, has no header.
    if (!header) {
        *error = path + ": no header row " + kColumns + ": not a recording";
        return false;
    }
    // The last datagram's rows are still pending when the input ends.
    if (!flush()) {
        *error = path + ": " + what;
        return false;
    }
    return true;
}

} // namespace

bool readRecording(const std::string &path, const DatagramRows &datagram, std::uint64_t *stoppedMicros,
                   std::string *error)
{
    // Closes the file on every return path.
    struct File {
        int fd = -1;
        ~File()
        {
            if (fd >= 0)
                kdk::sys::closeFile(fd);
        }
    } file;
    file.fd = kdk::sys::openFileForReading(path);
    if (file.fd < 0) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    long long size = 0;
    // A non-null result names why the file is not a regular one.
    if (const char *kind = kdk::sys::notRegularFile(file.fd, &size)) {
        *error = path + ": not a regular file (" + kind + ")";
        return false;
    }
    return readChunks([&](char *buffer, unsigned n) { return kdk::sys::readFile(file.fd, buffer, n); }, path,
                      datagram, stoppedMicros, error);
}

bool readRecordingText(std::string_view text, const std::string &name, const DatagramRows &datagram,
                       std::uint64_t *stoppedMicros, std::string *error)
{
    // Serves the text in chunks of at most n bytes and returns 0 once the text is used up, as
    // readChunks expects from read.
    auto read = [&](char *buffer, unsigned n) {
        const std::size_t take = std::min<std::size_t>(n, text.size());
        std::memcpy(buffer, text.data(), take);
        text.remove_prefix(take);
        return static_cast<long long>(take);
    };
    return readChunks(read, name, datagram, stoppedMicros, error);
}

} // namespace recording
