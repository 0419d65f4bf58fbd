/*
 * Builds each record in memory as a byte string and appends it through put(), the one place that
 * writes to the file. put() also advances offset_ and the running checksum, and the indexes are
 * made from offset_ as read just before a record goes out. open() comes first, then the schemas
 * and channels, which the first message() or close() writes out. Messages gather in chunk_ until
 * flush_chunk() writes them with their indexes and notes a ChunkIndex. close() flushes the rest,
 * then builds the summary and footer from these notes.
 */
#include "mcap.h"
#include "record.h"

#include <algorithm>

#include <zlib.h>

namespace sim {

namespace {

// The array holds nine bytes with its terminator, so the code that writes it passes the length 8.
const char kMagic[] = "\x89MCAP0\r\n";
// A threshold, not a limit: the chunk is flushed after the message that reaches it, so a chunk can
// be larger.
constexpr size_t kChunkBytes = 1 << 20;

enum Op : uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kStatistics = 0x0B,
    kMetadata = 0x0C,
    kMetadataIndex = 0x0D,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
};

// Little-endian fields as the format lays them out.
void u8(std::string &s, uint8_t v) {
    s += (char)v;
}
void u16(std::string &s, uint16_t v) {
    for (int i = 0; i < 2; i++)
        s += (char)(v >> (8 * i));
}
void u32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s += (char)(v >> (8 * i));
}
void u64(std::string &s, uint64_t v) {
    for (int i = 0; i < 8; i++)
        s += (char)(v >> (8 * i));
}
// A 32-bit byte count, then the bytes with no terminator: "ab" becomes 02 00 00 00 61 62.
void str(std::string &s, const std::string &v) {
    u32(s, (uint32_t)v.size());
    s += v;
}

// One opcode byte and a 64-bit content length come before the content, so a record is 9 bytes
// longer than what it carries.
std::string record(uint8_t op, const std::string &content) {
    std::string r;
    u8(r, op);
    u64(r, content.size());
    return r + content;
}

// The pairs are laid end to end and the whole is prefixed with its size in bytes, not the number
// of pairs. An empty map gives four zero bytes.
std::string string_map(const std::map<std::string, std::string> &m) {
    std::string body;
    for (const auto &kv : m) {
        str(body, kv.first);
        str(body, kv.second);
    }
    std::string s;
    str(s, body);
    return s;
}

} // namespace

// Passing an earlier result as crc continues that checksum, which lets put() sum the file piece by
// piece.
uint32_t mcap_crc32(const std::string &bytes, uint32_t crc) {
    return (uint32_t)crc32(crc, (const Bytef *)bytes.data(), (uInt)bytes.size());
}

McapWriter::~McapWriter() {
    if (f_)
        fclose(f_);
}

// A failed write is only remembered in ok_, and close() reports it. offset_ moves on regardless.
void McapWriter::put(const std::string &bytes) {
    if (f_ && fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size())
        ok_ = false;
    offset_ += bytes.size();
    if (!data_done_)
        data_crc_ = mcap_crc32(bytes, data_crc_);
}

bool McapWriter::open(const std::string &path, const std::string &library) {
    f_ = fopen(path.c_str(), "wbe");
    if (!f_)
        return false;
    put(std::string(kMagic, 8));
    std::string h;
    str(h, ""); // no profile: plain JSON messages
    str(h, utf8_escaped(library));
    put(record(kHeader, h));
    return true;
}

uint16_t McapWriter::add_schema(const std::string &name, const std::string &encoding,
                                const std::string &data) {
    // The id is the vector position plus one. message() relies on this for channels when it looks
    // one up by id - 1.
    uint16_t id = (uint16_t)(schemas_.size() + 1);
    // The schema text is stored byte for byte; only the name and encoding are escaped.
    schemas_.push_back({id, utf8_escaped(name), utf8_escaped(encoding), data});
    return id;
}

uint16_t McapWriter::add_channel(uint16_t schema, const std::string &topic,
                                 const std::string &encoding) {
    uint16_t id = (uint16_t)(channels_.size() + 1);
    channels_.push_back({id, schema, utf8_escaped(topic), utf8_escaped(encoding)});
    return id;
}

void McapWriter::add_metadata(const std::string &name,
                              const std::map<std::string, std::string> &values) {
    // MCAP's strings are UTF-8: a program path or a world name that is not
    // goes in escaped as the trace escapes it.
    std::map<std::string, std::string> clean;
    for (const auto &kv : values)
        clean[utf8_escaped(kv.first)] = utf8_escaped(kv.second);
    metadata_.push_back({utf8_escaped(name), clean});
}

namespace {

std::string schema_record(uint16_t id, const std::string &name, const std::string &encoding,
                          const std::string &data) {
    std::string s;
    u16(s, id);
    str(s, name);
    str(s, encoding);
    str(s, data);
    return record(kSchema, s);
}

std::string channel_record(uint16_t id, uint16_t schema, const std::string &topic,
                           const std::string &encoding) {
    std::string s;
    u16(s, id);
    u16(s, schema);
    str(s, topic);
    str(s, encoding);
    // The channel's own metadata map, left empty but still a required field.
    s += string_map({});
    return record(kChannel, s);
}

} // namespace

// Schemas and channels go first, so that a reader going front to back knows
// every channel before its first message.
void McapWriter::start() {
    if (started_)
        return;
    // Runs once. A schema or channel added after this would show up in the summary but not ahead
    // of the messages.
    for (const auto &s : schemas_)
        put(schema_record(s.id, s.name, s.encoding, s.data));
    for (const auto &c : channels_)
        put(channel_record(c.id, c.schema, c.topic, c.encoding));
    started_ = true;
}

// Appends to the chunk in memory and writes only when the chunk is full. An id without a channel,
// 0 included, makes at() throw std::out_of_range.
void McapWriter::message(uint16_t channel, uint64_t log_time, const std::string &data) {
    start();
    Channel &c = channels_.at(channel - 1);
    std::string m;
    u16(m, channel);
    u32(m, c.sequence++);
    u64(m, log_time);
    u64(m, log_time); // publish time
    m += data;
    // An empty chunk_ means the times are left over from the previous chunk, so the first message
    // replaces them whatever its time. The file-wide first_ and last_ use messages_ == 0 in the
    // same way.
    if (chunk_.empty() || log_time < chunk_start_)
        chunk_start_ = log_time;
    if (chunk_.empty() || log_time > chunk_end_)
        chunk_end_ = log_time;
    if (messages_ == 0 || log_time < first_)
        first_ = log_time;
    if (messages_ == 0 || log_time > last_)
        last_ = log_time;
    messages_++;
    c.count++;
    // The offset is taken before the record is appended, so it points at the record's opcode,
    // counted from the start of the chunk's records.
    chunk_index_[channel].push_back({log_time, chunk_.size()});
    chunk_ += record(kMessage, m);
    if (chunk_.size() >= kChunkBytes)
        flush_chunk();
}

void McapWriter::flush_chunk() {
    if (chunk_.empty())
        return;
    ChunkIndex ci;
    ci.start = chunk_start_;
    ci.end = chunk_end_;
    // Read before put() moves offset_, so it is where the chunk record begins.
    ci.offset = offset_;
    ci.size = chunk_.size();
    std::string c;
    u64(c, chunk_start_);
    u64(c, chunk_end_);
    u64(c, chunk_.size());
    u32(c, mcap_crc32(chunk_));
    str(c, ""); // not compressed
    // The records have a 64-bit length here, so str() with its 32-bit count would not do.
    u64(c, chunk_.size());
    c += chunk_;
    std::string rec = record(kChunk, c);
    // The whole record counts: 1000 bytes of messages make 40 + 1000 bytes of content and a length
    // of 1049.
    ci.length = rec.size();
    put(rec);
    uint64_t index_start = offset_;
    for (auto &kv : chunk_index_) {
        // Each channel's entries in time order; equal times keep their order.
        std::stable_sort(kv.second.begin(), kv.second.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::string entries;
        for (const auto &e : kv.second) {
            u64(entries, e.first);
            u64(entries, e.second);
        }
        std::string mi;
        u16(mi, kv.first);
        str(mi, entries);
        ci.index_offsets[kv.first] = offset_;
        put(record(kMessageIndex, mi));
    }
    // Spans all the message index records, which follow their chunk without a gap.
    ci.index_length = offset_ - index_start;
    chunks_.push_back(ci);
    chunk_.clear();
    chunk_index_.clear();
}

bool McapWriter::close() {
    if (!f_)
        return false;
    // A run without messages has not called start() yet; this still writes its schemas and
    // channels.
    start();
    flush_chunk();
    // Runs parallel to metadata_: entry i locates the record of metadata_[i] for the metadata
    // index below.
    std::vector<std::pair<uint64_t, uint64_t>> meta_at; // offset, length
    for (const auto &m : metadata_) {
        std::string s;
        str(s, m.name);
        s += string_map(m.values);
        std::string rec = record(kMetadata, s);
        meta_at.push_back({offset_, rec.size()});
        put(rec);
    }
    std::string end;
    data_done_ = true; // from the magic up to here
    // Taken before the record is put, so the checksum does not cover the record that carries it.
    u32(end, data_crc_);
    put(record(kDataEnd, end));

    // The summary, in groups of one record type each.
    uint64_t summary_start = offset_;
    std::string summary, offsets;
    // The group's position is computed from the summary's size before its records are added. An
    // empty group gets no offset entry.
    auto group = [&](uint8_t op, const std::string &records) {
        if (records.empty())
            return;
        std::string o;
        u8(o, op);
        u64(o, summary_start + summary.size());
        u64(o, records.size());
        offsets += record(kSummaryOffset, o);
        summary += records;
    };
    std::string g;
    for (const auto &s : schemas_)
        g += schema_record(s.id, s.name, s.encoding, s.data);
    group(kSchema, g);
    g.clear();
    for (const auto &c : channels_)
        g += channel_record(c.id, c.schema, c.topic, c.encoding);
    group(kChannel, g);
    std::string st;
    u64(st, messages_);
    u16(st, (uint16_t)schemas_.size());
    u32(st, (uint32_t)channels_.size());
    u32(st, 0); // attachments
    u32(st, (uint32_t)metadata_.size());
    u32(st, (uint32_t)chunks_.size());
    u64(st, first_);
    u64(st, last_);
    std::string counts;
    for (const auto &c : channels_) {
        u16(counts, c.id);
        u64(counts, c.count);
    }
    str(st, counts);
    group(kStatistics, record(kStatistics, st));
    g.clear();
    for (size_t i = 0; i < metadata_.size(); i++) {
        std::string s;
        u64(s, meta_at[i].first);
        u64(s, meta_at[i].second);
        str(s, metadata_[i].name);
        g += record(kMetadataIndex, s);
    }
    group(kMetadataIndex, g);
    g.clear();
    for (const auto &ci : chunks_) {
        std::string s;
        u64(s, ci.start);
        u64(s, ci.end);
        u64(s, ci.offset);
        u64(s, ci.length);
        std::string m;
        for (const auto &kv : ci.index_offsets) {
            u16(m, kv.first);
            u64(m, kv.second);
        }
        str(s, m);
        u64(s, ci.index_length);
        str(s, "");
        // Compressed and uncompressed size, equal because the chunk is stored as it is.
        u64(s, ci.size);
        u64(s, ci.size);
        g += record(kChunkIndex, s);
    }
    group(kChunkIndex, g);
    uint64_t offsets_start = summary_start + summary.size();
    std::string footer;
    // Built by hand instead of through record(), because the checksum must cover the footer's
    // opcode, length and two offsets but not itself. The length of 20 already counts the four
    // checksum bytes added afterwards.
    u8(footer, kFooter);
    u64(footer, 8 + 8 + 4);
    u64(footer, summary_start);
    u64(footer, offsets_start);
    uint32_t crc = mcap_crc32(summary + offsets + footer);
    u32(footer, crc);
    put(summary + offsets + footer);
    put(std::string(kMagic, 8));
    bool ok = ok_ && fclose(f_) == 0;
    // With the handle cleared, the destructor does nothing and a second close() returns false.
    f_ = nullptr;
    return ok;
}

} // namespace sim
