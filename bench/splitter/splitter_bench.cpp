// Throughput of the statement splitter on a dump-like script.
//
//   splitter_bench [MEGABYTES] [ROUNDS]
//
// Builds a script of about MEGABYTES (default 100) shaped like a SQL dump:
// comment headers, executable comments, DROP/CREATE per table and long
// extended INSERTs whose quoted strings hold semicolons, both quote kinds,
// backslash escapes, doubled quotes and comment markers. Splits it ROUNDS
// times (default 5) and prints the best and the median rate in MB/s.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "query/splitter.hpp"

namespace {

// Small deterministic generator so every run splits the same text.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ULL;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

const char* const kWords[] = {"alpha",      "beta;",  "it\\'s", "x -- y",      "/* not */",    "#tag", "a''b", "\\\\",
                              "semi;colon", "\"dq\"", "`bt`",   "caf\xC3\xA9", "line\\nbreak", "50%",  "END$$"};

void AppendRow(std::string& out, Rng& rng, int64_t id) {
  out += '(';
  out += std::to_string(id);
  out += ",'";
  const size_t words = 3 + rng.Below(12);
  for (size_t w = 0; w < words; ++w) {
    if (w) out += ' ';
    out += kWords[rng.Below(std::size(kWords))];
  }
  out += "',";
  out += std::to_string(rng.Below(1000000));
  out += '.';
  out += std::to_string(rng.Below(100));
  out += rng.Below(4) == 0 ? ",NULL" : ",\"dq;\\\"x\\\"\"";
  out += ",'2024-01-0";
  out += static_cast<char>('1' + rng.Below(9));
  out += " 12:00:00')";
}

std::string BuildDump(size_t target_bytes) {
  std::string out;
  out.reserve(target_bytes + (1 << 20));
  out += "-- Dump of database `bench`\n-- ------------------------------------------------------\n";
  out += "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n";
  out += "/*!40101 SET NAMES utf8mb4 */;\n/*!40103 SET TIME_ZONE='+00:00' */;\n\n";
  Rng rng;
  int64_t id = 0;
  for (int table = 0; out.size() < target_bytes; ++table) {
    std::string name = "t";
    name += std::to_string(table);
    out.append("--\n-- Table structure for table `").append(name).append("`\n--\n\n");
    out += "DROP TABLE IF EXISTS `" + name + "`;\n";
    out += "/*!40101 SET @saved_cs_client = @@character_set_client */;\n";
    out += "CREATE TABLE `" + name +
           "` (\n  `id` int NOT NULL,\n  `s` text COMMENT 'free; text',\n  `n` decimal(10,2),\n"
           "  `d` varchar(64),\n  `t` datetime,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB;\n\n";
    out += "LOCK TABLES `" + name + "` WRITE;\n/*!40000 ALTER TABLE `" + name + "` DISABLE KEYS */;\n";
    for (int stmt = 0; stmt < 8 && out.size() < target_bytes; ++stmt) {
      out += "INSERT INTO `" + name + "` VALUES ";
      // Extended inserts of up to about 1 MB, like a dump's net buffer.
      const size_t stmt_end = out.size() + 256 * 1024 + rng.Below(768 * 1024);
      bool first = true;
      while (out.size() < stmt_end) {
        if (!first) out += ',';
        first = false;
        AppendRow(out, rng, ++id);
      }
      out += ";\n";
    }
    out += "/*!40000 ALTER TABLE `" + name + "` ENABLE KEYS */;\nUNLOCK TABLES;\n\n";
  }
  out += "DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t0 FOR EACH ROW BEGIN SET NEW.n = 1; END ;;\n";
  out += "DELIMITER ;\n/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n-- Dump completed\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string dump = BuildDump(megabytes * 1000 * 1000);
  const double mb = static_cast<double>(dump.size()) / 1e6;
  std::printf("script: %.1f MB\n", mb);

  std::vector<double> rates;
  size_t statements = 0;
  for (int r = 0; r < std::max(rounds, 1); ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const korvane::query::SplitResult result = korvane::query::SplitSQLStatements(dump, true);
    const auto t1 = std::chrono::steady_clock::now();
    statements = result.size();
    rates.push_back(mb / std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("statements: %zu\n", statements);
  std::printf("split (mysql mode): best %.0f MB/s, median %.0f MB/s over %zu rounds\n", rates.back(),
              rates[rates.size() / 2], rates.size());

  const auto t0 = std::chrono::steady_clock::now();
  const korvane::query::SplitResult sqlite = korvane::query::SplitSQLStatements(dump, false);
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("split (sqlite mode): %.0f MB/s, %zu statements\n", mb / std::chrono::duration<double>(t1 - t0).count(),
              sqlite.size());
  return statements > 0 ? 0 : 1;
}
