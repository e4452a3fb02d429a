/*
 * Cuts each chunk at newlines, handing a line straight from the chunk when nothing is held and
 * otherwise joining it to the bytes held in m_partial. A line that would pass maxLine is counted
 * and dropped, and if its newline has not come yet, later bytes are skipped until one does.
 */
#include "linereader.h"

#include <cstring>

namespace kdk {

LineReader::LineReader(std::size_t maxLine) : m_maxLine(maxLine) {}

void LineReader::feed(std::string_view chunk, const std::function<void(std::string_view)> &onLine)
{
    while (!chunk.empty()) {
        const void *nl = std::memchr(chunk.data(), '\n', chunk.size());
        const std::size_t len =
            nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - chunk.data()) : chunk.size();
        std::string_view piece = chunk.substr(0, len);
        chunk.remove_prefix(nl ? len + 1 : len);

        if (m_discarding) {
            if (nl)
                m_discarding = false;
            continue;
        }
        // With maxLine 4096, 4000 held bytes plus a 200-byte piece make 4200, so the line is
        // dropped rather than m_partial growing.
        if (m_partial.size() + piece.size() > m_maxLine) {
            ++m_oversized;
            m_partial.clear();
            m_partial.shrink_to_fit();
            m_discarding = !nl;
            continue;
        }
        if (!nl) {
            m_partial.append(piece);
            continue;
        }
        if (m_partial.empty()) {
            // Common case: the whole line is in this chunk; no copy.
            onLine(piece);
        } else {
            m_partial.append(piece);
            std::string line;
            line.swap(m_partial);
            onLine(line);
        }
    }
}

// m_oversized is kept, so the count spans every stream fed to this reader.
void LineReader::reset()
{
    m_partial.clear();
    m_discarding = false;
}

} // namespace kdk
