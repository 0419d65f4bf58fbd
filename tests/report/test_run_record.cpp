// What the report and the MCAP log are made from: the trace read back, the
// time each expectation was decided, the controller frames in words, the
// stage images kept per detection, and the log's CRC.
#include "mcap.h"
#include "mcap_log.h"
#include "record.h"
#include "report.h"
#include "run_record.h"
#include "trace_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// Gives a test its own directory and removes it with its contents when the object goes out of
// scope, also when an ASSERT leaves the test early. Keep one object per directory: the destructor
// of a copy would delete the files under the other.
struct TempDir {
    std::string path;
    TempDir() {
        // A writable array, since mkdtemp puts the chosen name over the X's in place; a string
        // literal could not be changed.
        char tmpl[] = "/tmp/run_record_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        // EXPECT and not ASSERT: a fatal assertion returns from its function, which googletest
        // does not allow in a destructor.
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void write(const std::string &name, const std::string &text) const {
        // Binary, so that stray bytes reach the file as given. The unnamed stream closes at the
        // end of the statement, so the text is in the file before the next call reads it.
        std::ofstream(path + "/" + name, std::ios::binary) << text;
    }
    bool exists(const std::string &name) const {
        struct stat st;
        // True for a directory as well as a file; the StageKeeper test asks about both.
        return stat((path + "/" + name).c_str(), &st) == 0;
    }
};

TEST(RunRecord, TraceLinesWithBytesThatAreNoUtf8AreKept) {
    TempDir d;
    d.write("trace.jsonl", "{\"t\":0.000,\"ev\":\"start\",\"world\":\"w\",\"seed\":1}\n"
                           "{\"t\":0.100,\"ev\":\"out\",\"text\":\"ok \xff\xfe end\"}\n"
                           "{\"t\":0.200,\"ev\":\"out\",\"text\":\"ボール探知モードです\"}\n"
                           "{\"t\":0.300,\"ev\":\"out\",\"text\":\"cut \xe3\x83\"}\n"
                           "{\"t\":1.500,\"ev\":\"end\",\"x\":1.0,\"y\":2.0,\"h\":3.0}\n");
    sim::RunRecord r;
    r.out = d.path;
    std::string why;
    ASSERT_TRUE(sim::run_record_load(r, d.path + "/trace.jsonl", why)) << why;
    ASSERT_EQ(r.trace.size(), 5u);
    // The replacement character, ef bf bd, stands once for each of the two bad bytes; the text
    // around them is unchanged.
    EXPECT_EQ(r.trace[1]["text"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(r.trace[2]["text"], "ボール探知モードです");
    // The character cut after two of its three bytes gives two replacements, one per byte left,
    // and the quote after it still ends the string.
    EXPECT_EQ(r.trace[3]["text"], "cut \xEF\xBF\xBD\xEF\xBF\xBD");
    // The end record's 1.500 s in microseconds.
    EXPECT_EQ(r.end_us, 1500000);
}

// The records as the page makes them from its columns: each record's kind
// in order, a kind's ev and its fields' columns, texts as numbers into one
// table, the records that are not flat JSON whole.
nlohmann::json page_records(const nlohmann::json &c) {
    nlohmann::json out = nlohmann::json::array();
    // One read position per kind: the order names only the kind of a record, and its row is how
    // often that kind came before. An order of 0, 1, 0 reads row 0 of kind 0, row 0 of kind 1,
    // then row 1 of kind 0.
    std::vector<size_t> next(c.at("kinds").size());
    for (size_t k : c.at("order")) {
        const nlohmann::json &kind = c.at("kinds").at(k);
        size_t i = next.at(k)++;
        // The kind is const, and [] on a const json needs the key to be there, so contains comes
        // first here and for ev below.
        if (kind.contains("whole")) {
            out.push_back(kind["whole"].at(i));
            continue;
        }
        nlohmann::json r = nlohmann::json::object();
        if (kind.contains("ev"))
            r["ev"] = kind["ev"];
        // The keys, columns and text flags run in parallel, one entry per field. The at() calls
        // throw if a column is missing or too short, which fails the test instead of giving a
        // shorter record.
        for (size_t col = 0; col < kind.at("keys").size(); col++) {
            const nlohmann::json &v = kind.at("columns").at(col).at(i);
            // With the flag at 1 the column holds an index into the shared texts; otherwise it
            // holds the value itself.
            r[kind["keys"][col].get<std::string>()] =
                kind.at("text").at(col) == 1 ? c.at("texts").at(v.get<size_t>()) : v;
        }
        out.push_back(r);
    }
    return out;
}

// The page carries the trace records as their lines were read, with the
// frames' and answers' meanings added: the same data as report_data, also
// when the records only listed in the page were not parsed. Lines of every
// form: escapes, spaces, a record with nested values, a meaning of its own,
// a frame that went wrong, a line no parser takes.
TEST(RunRecord, ThePageCarriesTheReportData) {
    TempDir d;
    d.write("trace.jsonl",
            "{\"t\":0.000,\"ev\":\"start\",\"world\":\"w\",\"seed\":1}\n"
            "{\"t\":0.050,\"ev\":\"frame\",\"cmd\":\"rotate\",\"code\":3,\"v1\":45,\"v2\":-90}\n"
            "{\"t\":0.100,\"ev\":\"out\",\"text\":\"a </script> \\\"quoted\\\" \\u00e9 \xff\"}\n"
            "{\"t\":0.150,\"ev\":\"answer\",\"to\":\"get_batt\",\"code\":1198,\"v1\":0,\"v2\":0}\n"
            "{\"t\":0.200,\"ev\":\"ranger\",\"address\":112,\"raw\":40,\"cm\":45.2}\n"
            "{\"t\":0.250,\"ev\":\"answer\",\"to\":\"get_batt\",\"code\":1198,\"v1\":0,\"v2\":0}\n"
            "{\"t\":0.300,\"ev\":\"frame\",\"cmd\":\"stop\",\"code\":1,\"v1\":0,\"v2\":0,"
            "\"fault\":\"dropped\"}\n"
            "{\"t\":0.350,\"ev\":\"event\",\"what\":\"note\",\"list\":[1,{\"a\":\"<b>\"}]}\n"
            "{ \"t\" : 0.400 , \"ev\" : \"out\" , \"text\" : \"spaced \\ud83d\\ude00\" }\n"
            "{\"t\":0.450,\"ev\":\"answer\",\"to\":\"get_dist\",\"code\":12,\"v1\":-3,\"v2\":0,"
            "\"meaning\":\"its own\"}\n"
            "{\"t\":0.500,\"ev\":\"ranger\",\"address\":113,\"raw\":-1,\"cm\":-1.5e0,\"ok\":null}\n"
            "{\"t\":0.550,\"ev\":\"ranger\",\"note\":\"\\udc00 alone\"}\n"
            "{\"t\":0.600,\"ev\":\"switch\",\"pin\":4,\"level\":1\n"
            "{\"t\":0.650,\"\\u0065v\":\"peer\",\"send\":\"x<y\",\"ok\":true}\n"
            "{\"t\":1.500,\"ev\":\"end\",\"x\":1.0,\"y\":2.0,\"h\":3.0}\n");
    // The first is loaded whole and gives the expected data, the second is loaded as the report
    // does it and writes the page. Both get the same path, with numbers at the edges of rounding
    // to a tenth: 179.96 becomes 180.0, -0.04 becomes a zero that may keep its sign, and 1e300
    // fits no integer type.
    sim::RunRecord r, listed;
    r.out = listed.out = d.path;
    // The path's numbers to a tenth, as the page draws them.
    r.path = listed.path = {
        {0, 0.04, -0.04, 179.96}, {50000, 120.35, 99.95, -90.05}, {1500000, -0.05, 1e300, 7}};
    std::string why;
    ASSERT_TRUE(sim::run_record_load(r, d.path + "/trace.jsonl", why)) << why;
    ASSERT_TRUE(sim::run_record_load(listed, d.path + "/trace.jsonl", why, false)) << why;
    // Shows that the shorter load did leave records unparsed; otherwise the comparison below would
    // only set two full loads side by side.
    EXPECT_LT(listed.trace.size(), r.trace.size());
    ASSERT_TRUE(sim::report_write(listed, d.path + "/report.html", why)) << why;
    std::ifstream in(d.path + "/report.html", std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string open = "<script id=\"run-data\" type=\"application/json\">";
    size_t from = page.find(open);
    ASSERT_NE(from, std::string::npos);
    from += open.size();
    // The first closing tag after the data has to be the real one. The trace holds a text with
    // that same tag in it, so if the page wrote it unescaped the cut would fall inside the JSON
    // and the parse below would throw.
    size_t to = page.find("</script>", from);
    ASSERT_NE(to, std::string::npos);
    auto data = nlohmann::json::parse(page.substr(from, to - from));
    // Puts the rebuilt records under the name report_data uses and drops the page's own form of
    // them, so that the two objects can be compared whole.
    data["trace"] = page_records(data.at("records"));
    data.erase("records");
    EXPECT_EQ(data, sim::report_data(r));
    // Of the 15 lines written two are gone: the ranger whose note is a lone low surrogate and the
    // switch without its closing brace. The indexes below count the records left, so the peer
    // after them is number 11.
    ASSERT_EQ(data["trace"].size(), 13u); // the lines no parser takes left out
    EXPECT_EQ(data["trace"][1]["meaning"], "turn at speed 45 by -90 deg (clockwise)");
    EXPECT_EQ(data["trace"][3]["meaning"], "battery 11.98 V");
    EXPECT_EQ(data["trace"][5]["meaning"], "battery 11.98 V");
    EXPECT_EQ(data["trace"][6]["meaning"], "stop (dropped by the controller)");
    // The meaning worked out from the numbers replaces the one the line brought along. The left
    // count comes from code and the right one from v1.
    EXPECT_EQ(data["trace"][9]["meaning"], "wheel counters: left 12 cm, right -3 cm");
    // The escaped surrogate pair comes out as one character of four bytes in UTF-8.
    EXPECT_EQ(data["trace"][8]["text"], "spaced \xf0\x9f\x98\x80");
    // This line spells its ev key with an escape, and is still known by it.
    EXPECT_EQ(data["trace"][11]["ev"], "peer");
}

// A trace line split without a parser: flat JSON objects only, and nothing
// a parser refuses; the record its fields make is the parser's, number
// kinds included.
TEST(TraceFields, SplitsFlatJsonAsAParserReadsIt) {
    // The two flags are checked apart, the first against the splitter and the second against the
    // parser. They differ only for nested values and for an array at the top: valid JSON that the
    // splitter declines. A new line must not be flat without being valid JSON too.
    const struct {
        const char *line;
        bool flat, json; // split; valid JSON
    } cases[] = {
        {R"({"t":0.050,"ev":"frame","code":3,"v1":45,"v2":-90})", true, true},
        {"{}", true, true},
        {R"( {"a" : true , "b":false,"c":null} )", true, true},
        {R"({"n":-0,"f":1.5e-3,"g":1E+2,"big":18446744073709551616,"neg":-9223372036854775809})",
         true, true},
        {R"({"s":"\u00e9 \ud83d\ude00 \" \\ \/ \b\f\n\r\t","\u0065v":1})", true, true},
        {R"({"a":1,"a":2})", true, true},
        {R"({"tiny":1e-400,"big":1e300})", true, true},
        {R"({"a":1e400})", false, false},
        {R"({"a":-1E+309})", false, false},
        {R"({"a":[1]})", false, true},
        {R"({"a":{}})", false, true},
        {R"({"a":01})", false, false},
        {R"({"a":1.})", false, false},
        {R"({"a":.5})", false, false},
        {R"({"a":-})", false, false},
        {R"({"a":1e})", false, false},
        {R"({"a":+1})", false, false},
        {R"({"a":tru})", false, false},
        {R"({"a":"\x"})", false, false},
        {R"({"a":"\u12g4"})", false, false},
        {R"({"a":"\udc00"})", false, false},
        {R"({"a":"\ud800"})", false, false},
        {R"({"a":"\ud800\u0041"})", false, false},
        {"{\"a\":\"tab\there\"}", false, false},
        {R"({"a":"open)", false, false},
        {R"({"a":1,})", false, false},
        {R"({"a" 1})", false, false},
        {R"({"a":1}x)", false, false},
        {R"({"a":1)", false, false},
        {R"({a:1})", false, false},
        {R"({"a":1}{"b":2})", false, false},
        {"[1]", false, true},
        {"", false, false},
    };
    std::vector<sim::TraceField> fields;
    const std::string digits(400, '1'); // a whole number past any double
    // The size of the number decides, not its length: 400 ones are about 1.1e399, past the largest
    // double of about 1.8e308, while the same digits after a decimal point are just 0.111.
    EXPECT_FALSE(sim::trace_fields("{\"a\":" + digits + "}", fields));
    EXPECT_TRUE(sim::trace_fields("{\"a\":0." + digits + "}", fields));
    for (const auto &c : cases) {
        EXPECT_EQ(sim::trace_fields(c.line, fields), c.flat) << c.line;
        // Holds the table itself to the parser, so that a wrong json flag is found here.
        EXPECT_EQ(nlohmann::json::accept(c.line), c.json) << c.line;
        nlohmann::json j;
        // A line may split and still give no record, as the one with escapes does; there is then
        // nothing to compare.
        if (c.flat && sim::trace_fields_json(fields, j)) {
            // Compared as text because json's == takes 1 and 1.0 as equal, while their dumps
            // differ. For the repeated key both sides have to keep the last value, 2.
            EXPECT_EQ(j.dump(), nlohmann::json::parse(c.line).dump()) << c.line;
        }
    }
    ASSERT_TRUE(sim::trace_fields(cases[0].line, fields));
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[1].key, "ev");
    // A value is the piece of the line as written, with a string's quotes still on it and a number
    // as its characters.
    EXPECT_EQ(fields[1].value, "\"frame\"");
    EXPECT_EQ(fields[4].value, "-90");
    nlohmann::json j;
    EXPECT_FALSE(sim::trace_fields(cases[4].line, fields) && sim::trace_fields_json(fields, j))
        << "escapes are left to the parser";
}

TEST(RunRecord, AMissingTraceIsTold) {
    sim::RunRecord r;
    std::string why;
    EXPECT_FALSE(sim::run_record_load(r, "/nonexistent/trace.jsonl", why));
    // The reason has to name the file that could not be read.
    EXPECT_NE(why.find("/nonexistent/trace.jsonl"), std::string::npos);
}

// Sets the type alone; the other fields keep their defaults until the caller fills in the limits
// its case needs.
sim::Expectation expect(const char *type) {
    sim::Expectation x;
    x.type = type;
    return x;
}

TEST(RunRecord, EachExpectationLinksToTheRecordThatDecidedIt) {
    struct Case {
        sim::Expectation x;
        // Milliseconds, while the decided times are microseconds; the check below multiplies by
        // 1000.
        int64_t at_ms;
    };
    std::vector<Case> cases;
    auto add = [&](sim::Expectation x, int64_t at_ms) { cases.push_back({x, at_ms}); };
    sim::Expectation once = expect("printed");
    once.text = "a";
    once.count = 1;
    add(once, 2000); // the second "a", one too many
    sim::Expectation some = expect("printed");
    some.text = "a";
    add(some, 2000); // the last "a"
    sim::Expectation never = expect("printed");
    never.text = "z";
    add(never, 6000); // never printed: the end
    // The turn of 90 at 1.0 s is still within the limit, so the turn of -180 at 2.5 s decides: the
    // sign does not matter and the limit itself is allowed.
    sim::Expectation quarter = expect("commands");
    quarter.command = "rotate";
    quarter.abs_max = 90;
    add(quarter, 2500); // the first turn out of range
    // The limit is in seconds and leaves out the turn at 2.5 s, so the one at 1.0 s is the last
    // that counts.
    sim::Expectation turns = expect("commands");
    turns.command = "rotate";
    turns.before = 2.2;
    add(turns, 1000); // the last turn before 2.2 s
    // The first of the two collisions decides; the one at 4.6 s changes nothing.
    add(expect("no_collision"), 4500);
    add(expect("ball_taken"), 3000);
    // The trace has no record of a peer, so this is settled only at the end, 6.0 s.
    add(expect("peer_connected"), 6000);
    add(expect("exit"), 5900);
    add(expect("heading"), 6000);
    // Decided by the stop frame at 5.1 s that follows the signal, not by the signal at 5.0 s.
    add(expect("stopped_by_signal"), 5100);
    // Decided from the path, not from a trace record: at 2.0 s the robot is at (95, 0), 5 short of
    // the point, and the path's other two places are at the origin.
    sim::Expectation near = expect("reached");
    near.point = {100, 0};
    add(near, 2000);

    sim::World w;
    // The order matters: the decided times are compared with the cases index by index.
    for (const auto &c : cases)
        w.expect.push_back(c.x);
    TempDir d;
    d.write("trace.jsonl",
            "{\"t\":1.000,\"ev\":\"out\",\"text\":\"a\"}\n"
            "{\"t\":1.000,\"ev\":\"frame\",\"cmd\":\"rotate\",\"code\":3,\"v1\":45,"
            "\"v2\":90}\n"
            "{\"t\":1.500,\"ev\":\"frame\",\"cmd\":\"get_runmode\",\"code\":10,"
            "\"v1\":0,\"v2\":0}\n"
            "{\"t\":1.500,\"ev\":\"ranger\",\"address\":112,\"raw\":40,\"cm\":45.2}\n"
            "{\"t\":2.000,\"ev\":\"out\",\"text\":\"a\"}\n"
            "{\"t\":2.500,\"ev\":\"frame\",\"cmd\":\"rotate\",\"code\":3,\"v1\":45,"
            "\"v2\":-180}\n"
            "{\"t\":3.000,\"ev\":\"intake\",\"ball\":true}\n"
            "{\"t\":4.500,\"ev\":\"collision\",\"x\":1.0,\"y\":1.0}\n"
            "{\"t\":4.600,\"ev\":\"collision\",\"x\":1.0,\"y\":1.0}\n"
            "{\"t\":5.000,\"ev\":\"signal\",\"sig\":\"SIGTERM\"}\n"
            "{\"t\":5.100,\"ev\":\"frame\",\"cmd\":\"stop\",\"code\":1,\"v1\":0,"
            "\"v2\":0}\n"
            "{\"t\":5.900,\"ev\":\"exit\",\"signal\":15}\n"
            "{\"t\":6.000,\"ev\":\"end\",\"x\":0.0,\"y\":0.0,\"h\":0.0}\n");
    // World and path are set before the load because the load is what decides the expectations.
    // The record holds only a pointer to the world, which must live as long as it is used.
    sim::RunRecord r;
    r.world = &w;
    r.out = d.path;
    r.path = {{0, 0, 0, 0}, {2000000, 95, 0, 0}, {4000000, 0, 0, 0}};
    std::string why;
    ASSERT_TRUE(sim::run_record_load(r, d.path + "/trace.jsonl", why)) << why;
    // Fatal, since the loop below indexes the decided times by the number of cases.
    ASSERT_EQ(r.decided_us.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(r.decided_us[i], cases[i].at_ms * 1000) << i << ": " << cases[i].x.type;
    // The report's load parses only the records the decisions read.
    sim::RunRecord report;
    report.world = &w;
    report.out = d.path;
    report.path = r.path;
    ASSERT_TRUE(sim::run_record_load(report, d.path + "/trace.jsonl", why, false)) << why;
    // The shorter load must really skip something, for example the ranger record that no
    // expectation here asks about, and still reach the same times and end.
    EXPECT_LT(report.trace.size(), r.trace.size());
    EXPECT_EQ(report.decided_us, r.decided_us);
    EXPECT_EQ(report.end_us, r.end_us);
}

// The report's load parses only the frames an expectation counts, telling
// them by their ev and code as a parser reads them, however written.
TEST(RunRecord, TheReportsLoadCountsTheFramesAParserCounts) {
    // To a parser each line is a turn with code 3: an escape is the letter it stands for, the last
    // of a repeated key wins, and 3.0 and 30e-1 equal 3. A search of the line for its usual
    // spelling would miss some of them or, with the code given twice, find the wrong one.
    const char *const frames[] = {
        R"({"t":1.000,"ev":"frame","code":3,"v1":45,"v2":90})",
        R"({"t":1.000,"ev":"fr\u0061me","code":3,"v1":45,"v2":90})",
        R"({"t":1.000,"ev":"frame","c\u006fde":3,"v1":45,"v2":90})",
        R"({"t":1.000,"ev":"answer","ev":"frame","code":3,"v1":45,"v2":90})",
        R"({"t":1.000,"ev":"frame","code":10,"code":3,"v1":45,"v2":90})",
        R"({"t":1.000,"ev":"frame","code":3.0,"v1":45,"v2":90})",
        R"({"t":1.000,"ev":"frame","code":30e-1,"v1":45,"v2":90})",
        R"({ "t":1.000, "ev":"frame", "code":3, "v1":45, "v2":90, "note":[1] })",
    };
    sim::World w;
    w.expect.push_back(expect("commands"));
    // The expectation names the command, but the frames above carry no cmd field, so they can only
    // be matched by their code.
    w.expect.back().command = "rotate";
    for (const char *frame : frames) {
        TempDir d;
        d.write("trace.jsonl", std::string(frame) + "\n{\"t\":6.000,\"ev\":\"end\"}\n");
        sim::RunRecord all, report;
        all.world = report.world = &w;
        all.out = report.out = d.path;
        std::string why;
        ASSERT_TRUE(sim::run_record_load(all, d.path + "/trace.jsonl", why)) << why;
        ASSERT_TRUE(sim::run_record_load(report, d.path + "/trace.jsonl", why, false)) << why;
        // The frame is the one record at 1.0 s and the end is at 6.0 s, so this time can only come
        // from a frame that was counted. The full load is checked first, as the measure for the
        // shorter one.
        EXPECT_EQ(all.decided_us, std::vector<int64_t>{1000000}) << frame;
        EXPECT_EQ(report.decided_us, all.decided_us) << frame;
    }
}

// Gives single records straight to the function that words them, without a trace. For frames the
// code is the command. For answers it depends on what was asked: the mode for get_runmode, the
// left wheel for get_dist, hundredths of a volt for get_batt, where 1198 reads 11.98 V. The
// distance done is in degrees while turning and in cm in the stopped case. A fault and a loss on
// one answer are both told, in that order.
TEST(RunRecord, ControllerFramesAndAnswersInWords) {
    using nlohmann::json;
    struct Case {
        // A braced list of pairs that start with a string becomes a JSON object, not an array.
        json record;
        const char *words;
    } cases[] = {
        {{{"ev", "frame"}, {"code", 1}, {"v1", 0}, {"v2", 0}}, "stop"},
        {{{"ev", "frame"}, {"code", 2}, {"v1", 30}, {"v2", 50}},
         "drive straight at speed 30 for 50 cm"},
        {{{"ev", "frame"}, {"code", 2}, {"v1", 30}, {"v2", -20}},
         "drive straight at speed 30 for -20 cm (backwards)"},
        {{{"ev", "frame"}, {"code", 3}, {"v1", 45}, {"v2", 90}},
         "turn at speed 45 by 90 deg (counter-clockwise)"},
        {{{"ev", "frame"}, {"code", 3}, {"v1", 45}, {"v2", -90}},
         "turn at speed 45 by -90 deg (clockwise)"},
        {{{"ev", "frame"}, {"code", 4}, {"v1", 0}, {"v2", 0}}, "mode3: the wheels stop"},
        {{{"ev", "frame"}, {"code", 10}, {"v1", 0}, {"v2", 0}}, "ask the run mode"},
        {{{"ev", "frame"}, {"code", 12}, {"v1", 0}, {"v2", 0}}, "ask the battery voltage"},
        {{{"ev", "frame"}, {"code", 99}, {"v1", 1}, {"v2", 2}}, "unknown command 99 (1, 2)"},
        {{{"ev", "answer"}, {"to", "get_runmode"}, {"code", 3}, {"v1", 45}, {"v2", 61}},
         "turning (code 3), speed 45, 61 deg done"},
        {{{"ev", "answer"}, {"to", "get_runmode"}, {"code", 1}, {"v1", 30}, {"v2", 50}},
         "stopped (code 1), speed 30, 50 cm done"},
        {{{"ev", "answer"}, {"to", "get_dist"}, {"code", 12}, {"v1", -3}, {"v2", 0}},
         "wheel counters: left 12 cm, right -3 cm"},
        {{{"ev", "answer"}, {"to", "get_batt"}, {"code", 1198}, {"v1", 0}, {"v2", 0}},
         "battery 11.98 V"},
        // What the line did to them.
        {{{"ev", "frame"}, {"code", 1}, {"v1", 0}, {"v2", 0}, {"fault", "dropped"}},
         "stop (dropped by the controller)"},
        {{{"ev", "frame"}, {"code", 10}, {"v1", 0}, {"v2", 0}, {"fault", "gone"}},
         "ask the run mode (lost: the serial device is gone)"},
        {{{"ev", "frame"}, {"code", 1}, {"v1", 0}, {"v2", 0}, {"fault", "hung_up"}},
         "stop (lost: the handle was hung up)"},
        {{{"ev", "answer"},
          {"to", "get_batt"},
          {"code", 1198},
          {"v1", 0},
          {"v2", 0},
          {"fault", "late"},
          {"lost", "gone"}},
         "battery 11.98 V [late] (lost: the serial device is gone)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::run_link_meaning(c.record), c.words) << c.record.dump();
}

// Sets a file's access and modification times to a given second, so the test does not depend on
// the clock or on how fast it runs. It returns void because ASSERT needs that; a failure ends only
// this function and the test goes on.
void touch(const std::string &path, long long sec) {
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

TEST(StageKeeper, KeepsWhatEachDetectionWroteAndNothingLeftFromAnEarlierOne) {
    TempDir d;
    ASSERT_EQ(mkdir((d.path + "/img").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d.path + "/frames").c_str(), 0755), 0);
    d.write("img/img_gray.jpg", "gray 1");
    d.write("img/img_binr.jpg", "binr 1");
    d.write("img/img_input.jpg", "the frame itself");
    // Both stages get the same time, so that a later change to one stands out against the other.
    touch(d.path + "/img/img_gray.jpg", 1000);
    touch(d.path + "/img/img_binr.jpg", 1000);
    sim::StageKeeper keep(d.path);
    // This call must not count the images as seen either: the next one still has to keep them,
    // although they were there before the keeper was made.
    keep.keep(0); // before the first frame: nothing to keep
    EXPECT_FALSE(d.exists("frames/stages_0000"));
    keep.keep(1);
    EXPECT_TRUE(d.exists("frames/stages_0001/img_gray.jpg"));
    EXPECT_TRUE(d.exists("frames/stages_0001/img_binr.jpg"));
    // The input lies in the same directory as the stages but is not one of them, so it is not
    // copied.
    EXPECT_FALSE(d.exists("frames/stages_0001/img_input.jpg"));
    // Both images are as detection 1 left them, so not even an empty directory is made.
    keep.keep(2); // detection 2 wrote nothing
    EXPECT_FALSE(d.exists("frames/stages_0002"));
    d.write("img/img_gray.jpg", "gray 3");
    // Moves gray's time from 1000 to 2000 while binr stays at 1000. That is why detection 3 keeps
    // gray alone and does not pass off binr as its own.
    touch(d.path + "/img/img_gray.jpg", 2000);
    keep.keep(3);
    EXPECT_TRUE(d.exists("frames/stages_0003/img_gray.jpg"));
    EXPECT_FALSE(d.exists("frames/stages_0003/img_binr.jpg"));
    std::ifstream kept(d.path + "/frames/stages_0001/img_gray.jpg");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "gray 1"); // a copy, not the file the next detection overwrites
}

// A trace whose fields are of other kinds than robot-sim writes (a recording
// or a trace edited by hand) still gives its MCAP log, the fields read as
// absent.
TEST(Mcap, FieldsOfAnotherKindAreReadAsAbsent) {
    TempDir d;
    // One kind of misfit per line: a time that is text, an ev that is a number, a text that is a
    // list, an address and a code that are text, and a time of 1e300 s, far past what 64-bit
    // microseconds hold.
    d.write("trace.jsonl", "{\"t\":0.000,\"ev\":\"start\",\"world\":\"w\",\"seed\":1}\n"
                           "{\"t\":\"soon\",\"ev\":\"out\",\"text\":\"ok\"}\n"
                           "{\"t\":0.100,\"ev\":7,\"text\":\"no ev\"}\n"
                           "{\"t\":0.200,\"ev\":\"out\",\"text\":[1,2]}\n"
                           "{\"t\":0.300,\"ev\":\"ranger\",\"address\":\"x\",\"raw\":4}\n"
                           "{\"t\":0.400,\"ev\":\"frame\",\"code\":\"gone\"}\n"
                           "{\"t\":1e300,\"ev\":\"err\",\"text\":\"late\"}\n"
                           "{\"t\":1.500,\"ev\":\"end\",\"x\":1.0,\"y\":2.0,\"h\":3.0}\n");
    sim::World w;
    sim::RunRecord r;
    r.world = &w;
    r.out = d.path;
    std::string why;
    ASSERT_TRUE(sim::run_record_load(r, d.path + "/trace.jsonl", why)) << why;
    ASSERT_TRUE(sim::mcap_log_write(r, d.path + "/run.mcap", why)) << why;
    std::ifstream in(d.path + "/run.mcap", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A bad field must not cost the rest of its record: the messages with unusable times and the
    // raw value beside the bad address are still there. The search sees plain bytes, so it works
    // only while the log stores its messages uncompressed.
    for (const char *text : {"\"message\":\"ok\"", "\"message\":\"late\"", "\"raw\":4"})
        EXPECT_NE(bytes.find(text), std::string::npos) << text;
}

// MCAP's strings are UTF-8 whatever a program path or a world name holds:
// a stray byte and a character cut short are written as the trace escapes
// them, whole characters as they stand.
TEST(Mcap, StringsAreValidUtf8) {
    // Bytes that form no valid character are escaped one by one, so a character cut after two
    // bytes gives two escapes. When adding a case, mind that a hex escape in a C++ literal takes
    // in any hex digits that follow it.
    const struct {
        std::string in, out;
    } cases[] = {
        {"patrol", "patrol"},
        {"prog\xffram", "prog\\u00ffram"},
        {"\xe6\x95\xb0\xe5\xad\x97", "\xe6\x95\xb0\xe5\xad\x97"}, // 数字
        {"cut \xe6\x95", "cut \\u00e6\\u0095"},
        {"\xc0\xaf", "\\u00c0\\u00af"},            // an overlong '/'
        {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"}, // a surrogate
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::utf8_escaped(c.in), c.out) << c.in;
    // This is googletest's function, not the struct above; the qualified name tells them apart.
    std::string path = testing::TempDir() + "/strings.mcap";
    {
        sim::McapWriter m;
        ASSERT_TRUE(m.open(path, "robot-sim"));
        m.add_metadata("run", {{"program", "/tmp/prog\xffram"}});
        // The schema is added first because the channel takes the id it returns.
        m.add_channel(m.add_schema("s\xfe", "jsonschema", "{}"), "/log\xfd", "json");
        // Closed before the file is read back below, so that what the writer still holds is
        // written out.
        ASSERT_TRUE(m.close());
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One text for each way in: a metadata value, a schema's name and a channel's topic.
    for (const char *text : {"/tmp/prog\\u00ffram", "s\\u00fe", "/log\\u00fd"})
        EXPECT_NE(bytes.find(text), std::string::npos) << text;
    for (const char *raw : {"prog\xff", "s\xfe", "/log\xfd"})
        EXPECT_EQ(bytes.find(raw), std::string::npos) << raw;
}

TEST(Mcap, Crc32IsTheStandardOneAndChains) {
    EXPECT_EQ(sim::mcap_crc32("123456789"), 0xCBF43926u);
    // The second argument is the finished CRC of the bytes before, so data may be summed in
    // pieces, in order, with the same result as at once.
    EXPECT_EQ(sim::mcap_crc32("6789", sim::mcap_crc32("12345")), 0xCBF43926u);
    EXPECT_EQ(sim::mcap_crc32(""), 0u);
}

} // namespace
