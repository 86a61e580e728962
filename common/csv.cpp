#include "common/csv.h"

#include <algorithm>

namespace kv {

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_record(const CsvRecord& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  out += "\r\n";
  return out;
}

std::string_view strip_bom(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

std::vector<CsvRecord> csv_parse(std::string_view text) {
  // A small state machine in the manner of the spreadsheet-era readers that
  // wrote and read these files: lenient about stray quotes, strict about
  // nothing.
  enum class State { start_record, start_field, in_field, in_quoted, quote_in_quoted, eat_crnl };
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  State state = State::start_record;

  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    // The next record is most likely as wide as this one: one allocation
    // for its fields instead of one per doubling.
    const size_t width = record.size();
    records.push_back(std::move(record));
    record.clear();
    record.reserve(width);
  };
  // Plain runs go into the field with one append instead of one per
  // character. Each answers the index of the last character it took.
  auto append_plain_run = [&](size_t i) {
    size_t end = i;
    while (end < text.size() && text[end] != ',' && text[end] != '\r' && text[end] != '\n') ++end;
    field.append(text.data() + i, end - i);
    return end - 1;
  };
  auto append_quoted_run = [&](size_t i) {
    size_t end = std::min(text.find('"', i), text.size());
    field.append(text.data() + i, end - i);
    return end - 1;
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case State::start_record:
        if (c == '\n' || c == '\r') {
          // A blank line: an empty record.
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
          break;
        }
        state = State::start_field;
        [[fallthrough]];
      case State::start_field:
        if (c == '\n' || c == '\r') {
          end_field();
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
        } else if (c == '"') {
          state = State::in_quoted;
        } else if (c == ',') {
          end_field();
        } else {
          i = append_plain_run(i);
          state = State::in_field;
        }
        break;
      case State::in_field:
        if (c == '\n' || c == '\r') {
          end_field();
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
        } else if (c == ',') {
          end_field();
          state = State::start_field;
        } else {
          i = append_plain_run(i);
        }
        break;
      case State::in_quoted:
        if (c == '"') state = State::quote_in_quoted;
        else i = append_quoted_run(i);
        break;
      case State::quote_in_quoted:
        if (c == '"') {
          field += '"';
          state = State::in_quoted;
        } else if (c == ',') {
          end_field();
          state = State::start_field;
        } else if (c == '\n' || c == '\r') {
          end_field();
          end_record();
          state = c == '\r' ? State::eat_crnl : State::start_record;
        } else {
          field += c;
          state = State::in_field;
        }
        break;
      case State::eat_crnl:
        if (c == '\n') {
          state = State::start_record;
        } else {
          state = State::start_record;
          --i;  // the CR ended the record; read this character afresh
        }
        break;
    }
  }
  if (state != State::start_record && state != State::eat_crnl) {
    end_field();
    end_record();
  }
  return records;
}

}  // namespace kv
