#include "console/name_cache.h"

#include <gtest/gtest.h>

namespace console {
namespace {

// Counts the reads; `available` false makes every read impossible for now.
class CountingCatalogue final : public Catalogue {
 public:
  std::optional<std::vector<std::string>> read_tables() override {
    ++table_reads;
    if (!available) return std::nullopt;
    return tables;
  }
  std::optional<std::vector<std::string>> read_columns(std::string_view table) override {
    column_reads.emplace_back(table);
    if (!available) return std::nullopt;
    return std::vector<std::string>{"ID", "NAME"};
  }
  bool available = true;
  std::vector<std::string> tables{"departments", "employees"};
  int table_reads = 0;
  std::vector<std::string> column_reads;
};

TEST(NameCache, ReadsEachListOnceUntilForgotten) {
  CountingCatalogue catalogue;
  NameCache cache;
  EXPECT_EQ(cache.tables("DEMO", catalogue).size(), 2u);
  EXPECT_EQ(cache.tables("demo", catalogue).size(), 2u);  // database names ignore case
  EXPECT_EQ(cache.columns("DEMO", "employees", catalogue).size(), 2u);
  EXPECT_EQ(cache.columns("DEMO", "EMPLOYEES", catalogue).size(), 2u);
  EXPECT_EQ(catalogue.table_reads, 1);
  EXPECT_EQ(catalogue.column_reads.size(), 1u);

  cache.tables("SYSTEM", catalogue);  // another database has names of its own
  EXPECT_EQ(catalogue.table_reads, 2);

  cache.forget("demo");  // DDL in DEMO
  cache.tables("DEMO", catalogue);
  cache.tables("SYSTEM", catalogue);
  cache.columns("DEMO", "employees", catalogue);
  EXPECT_EQ(catalogue.table_reads, 3);
  EXPECT_EQ(catalogue.column_reads.size(), 2u);

  cache.forget_all();  // USE, LOGIN, RECONNECT
  cache.tables("SYSTEM", catalogue);
  EXPECT_EQ(catalogue.table_reads, 4);
}

TEST(NameCache, AReadThatCouldNotBeMadeIsTriedAgain) {
  CountingCatalogue catalogue;
  catalogue.available = false;
  NameCache cache;
  EXPECT_TRUE(cache.tables("DEMO", catalogue).empty());
  EXPECT_TRUE(cache.columns("DEMO", "employees", catalogue).empty());
  catalogue.available = true;
  EXPECT_EQ(cache.tables("DEMO", catalogue).size(), 2u);
  EXPECT_EQ(cache.columns("DEMO", "employees", catalogue).size(), 2u);
  EXPECT_EQ(catalogue.table_reads, 3);  // the column read asked for the tables too

  // An empty answer is an answer: kept like any other.
  catalogue.tables.clear();
  cache.forget_all();
  cache.tables("DEMO", catalogue);
  cache.tables("DEMO", catalogue);
  EXPECT_EQ(catalogue.table_reads, 4);
}

TEST(NameCache, ReadsColumnsOnlyForPlainNamesOfKnownTables) {
  CountingCatalogue catalogue;
  NameCache cache;
  for (std::string_view table : {"employ", "t; drop table employees", "employees limit 1 --", "a b", ""}) {
    EXPECT_TRUE(cache.columns("DEMO", table, catalogue).empty()) << table;
  }
  EXPECT_TRUE(catalogue.column_reads.empty());
  cache.columns("DEMO", "PUBLIC.employees", catalogue);  // a schema in front is fine
  EXPECT_EQ(catalogue.column_reads, std::vector<std::string>{"PUBLIC.employees"});

  // With no list of tables to check against, a plain name is still tried.
  catalogue.tables.clear();
  cache.forget_all();
  cache.columns("DEMO", "anything", catalogue);
  EXPECT_EQ(catalogue.column_reads.size(), 2u);
}

}  // namespace
}  // namespace console
