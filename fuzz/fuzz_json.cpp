// The JSON codec: any input either is refused or reads to a value whose
// writing is valid UTF-8 and reads back to itself; any record read from it
// writes as valid JSON that reads back to the same record's JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/json.h"
#include "report/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Json> value = ParseJson(text);
  if (!value) return 0;
  const std::string written = value->Write();
  if (!IsUtf8(written)) std::abort();
  std::optional<Json> again = ParseJson(written);
  if (!again || again->Write() != written) std::abort();
  if (std::optional<UpdateRecord> record = RecordFromJson(*value)) {
    const std::string line = RecordToJson(*record).Write();
    std::optional<Json> back = ParseJson(line);
    if (!IsUtf8(line) || !back) std::abort();
    std::optional<UpdateRecord> reread = RecordFromJson(*back);
    if (!reread || RecordToJson(*reread).Write() != line) std::abort();
  }
  return 0;
}
