// Splits a byte stream that arrives in arbitrary chunks into lines.
// Nothing a peer sends can make it hold more than maxLine bytes: a line that
// grows past the limit is dropped, together with the rest of it up to the
// next newline.
#ifndef KDK_LINEREADER_H
#define KDK_LINEREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kdk {

class LineReader {
public:
    static constexpr std::size_t kDefaultMaxLine = 4096;

    explicit LineReader(std::size_t maxLine = kDefaultMaxLine);

    // Calls onLine for every line the chunk completes, without its '\n'.
    // The view is valid only during the call. Any byte value is data.
    void feed(std::string_view chunk, const std::function<void(std::string_view)> &onLine);

    // Forgets a partial line (the stream it belonged to has ended).
    void reset();

    std::size_t maxLine() const { return m_maxLine; }
    // Bytes held of the line in progress; never more than maxLine().
    std::size_t pending() const { return m_partial.size(); }
    // Lines dropped for being longer than maxLine().
    std::uint64_t oversized() const { return m_oversized; }

private:
    std::size_t m_maxLine;
    std::string m_partial;
    bool m_discarding = false;
    std::uint64_t m_oversized = 0;
};

} // namespace kdk

#endif
