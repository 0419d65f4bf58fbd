// A small writer of MCAP files (the log container the robotics viewers
// open): magic, header, schemas and channels, the messages in chunks with
// their message indexes, then a summary (schemas, channels, statistics,
// metadata and chunk indexes, and the offsets of those groups) and the
// footer. Chunks are stored uncompressed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sim {

uint32_t mcap_crc32(const std::string &bytes, uint32_t crc = 0);

class McapWriter {
  public:
    ~McapWriter();
    // Creates the file and writes the magic and the header. False when the
    // file cannot be created.
    bool open(const std::string &path, const std::string &library);
    // Ids start at 1. Call before the first message.
    uint16_t add_schema(const std::string &name, const std::string &encoding,
                        const std::string &data);
    uint16_t add_channel(uint16_t schema, const std::string &topic, const std::string &encoding);
    void add_metadata(const std::string &name, const std::map<std::string, std::string> &values);
    // Times are nanoseconds; messages may come in any order.
    void message(uint16_t channel, uint64_t log_time, const std::string &data);
    // Writes what is left and the summary. False when a write failed.
    bool close();

  private:
    struct Schema {
        uint16_t id;
        std::string name, encoding, data;
    };
    struct Channel {
        uint16_t id, schema;
        std::string topic, encoding;
        uint32_t sequence = 0;
        uint64_t count = 0;
    };
    struct Metadata {
        std::string name;
        std::map<std::string, std::string> values;
    };
    struct ChunkIndex {
        uint64_t start, end, offset, length;
        std::map<uint16_t, uint64_t> index_offsets;
        uint64_t index_length, size;
    };

    void put(const std::string &bytes);
    void start();
    void flush_chunk();

    FILE *f_ = nullptr;
    bool ok_ = true;
    uint64_t offset_ = 0;
    uint32_t data_crc_ = 0;
    bool data_done_ = false;
    std::vector<Schema> schemas_;
    std::vector<Channel> channels_;
    std::vector<Metadata> metadata_;
    bool started_ = false; // schemas and channels written
    std::string chunk_;
    uint64_t chunk_start_ = 0, chunk_end_ = 0;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_index_;
    std::vector<ChunkIndex> chunks_;
    uint64_t messages_ = 0, first_ = 0, last_ = 0;
};

} // namespace sim
