#include "server/demo.h"

#include "platform/files.h"

namespace server {

namespace {

// Related tables covering every mapped type, NULLs, a NOT NULL column,
// NUMERIC with and without precision, and dates before 1970 and BC.
constexpr const char* demo_sql = R"sql(
CREATE TABLE departments (
  dept_id INTEGER PRIMARY KEY NOT NULL,
  name VARCHAR(30) NOT NULL,
  location CHAR(12),
  budget NUMERIC(12,2),
  founded DATE
);
INSERT INTO departments VALUES
  (10, 'Research', 'Hangzhou', 1250000.50, '1958-03-01'),
  (20, 'Sales', 'Beijing', 830000, '1971-09-15'),
  (30, 'Archives', NULL, NULL, '1066-10-14'),
  (40, 'Operations', 'Shenzhen', 42.05, NULL);

CREATE TABLE employees (
  emp_id INTEGER PRIMARY KEY NOT NULL,
  dept_id INTEGER REFERENCES departments(dept_id),
  name VARCHAR(40) NOT NULL,
  badge BIGINT,
  grade SMALLINT,
  level TINYINT,
  active BOOLEAN,
  salary NUMERIC(10,2),
  rating FLOAT,
  score DOUBLE,
  hired DATE,
  shift_start TIME,
  last_login TIMESTAMP,
  notes CLOB,
  photo BLOB,
  token BINARY(16),
  guid GUID
);
INSERT INTO employees VALUES
  (1, 10, 'Li Wei', 9000000001, 3, 1, 1, 18500.00, 4.5, 97.125, '1965-06-30', '08:30:00', '2024-01-15 09:12:33.250',
   'Joined before 1970.', x'89504E470D0A1A0A', x'00112233445566778899AABBCCDDEEFF', '6f1c2a3e-9b4d-4c1e-8f00-1a2b3c4d5e6f'),
  (2, 10, 'Zhang Min', 9000000002, 2, 2, 0, 12000.75, 3.25, -0.5, '1999-12-31', '23:59:59.999', '2000-02-29 12:00:00',
   NULL, NULL, NULL, NULL),
  (3, 20, 'Wang Fang', -42, -7, -3, 1, 0.01, NULL, 1e100, '2024-02-29', '00:00:00', '1969-12-31 23:59:59.999',
   'Sales lead', NULL, NULL, 'a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d'),
  (4, 30, 'Chen Jie', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

CREATE TABLE history (
  event_id INTEGER PRIMARY KEY NOT NULL,
  title VARCHAR(60) NOT NULL,
  happened DATE,
  happened_at TIMESTAMP,
  amount NUMERIC,
  dept_id INTEGER REFERENCES departments(dept_id)
);
INSERT INTO history VALUES
  (1, 'Founding of Rome (traditional)', '-0752-04-21', '-0752-04-21 06:00:00', 1, 30),
  (2, 'Ides of March', '-0043-03-15', '-0043-03-15 11:00:00', 23, 30),
  (3, 'First year of the common era', '0001-01-01', '0001-01-01 00:00:00', 0.5, 30),
  (4, 'Moon landing', '1969-07-20', '1969-07-20 20:17:40', 12345.678901, 10),
  (5, 'Unix epoch', '1970-01-01', '1970-01-01 00:00:00', NULL, 10);
)sql";

}  // namespace

platform::Status init_demo_database(const DataDirectory& data) {
  if (platform::Status prepared = data.prepare(); !prepared) return prepared;
  std::string file = data.file_of("DEMO");
  for (const char* suffix : {"", "-wal", "-shm"}) platform::remove_file(file + suffix);
  if (platform::Status created = data.create("DEMO"); !created) return created;
  platform::Result<SqliteHandle> db = data.open("DEMO");
  if (!db) return db.status();
  return exec_sql(db->get(), demo_sql);
}

}  // namespace server
