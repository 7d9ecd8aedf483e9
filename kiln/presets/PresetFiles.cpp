/*
 * Reads and writes the library files of the four preset kinds as JSON. Each kind's readJson and
 * writeJson handle the shared "enabled" key through PresetBase, then walk the field tables of
 * PresetFields.h with readFields and writeFields, which visit each field's member pointer and
 * convert by its type. load checks the path, reads the bytes, parses one JSON value and fills a
 * separate library through fromJson, then merges it into this one only when nothing threw. save
 * builds the document through toJson and hands the indented text to replace_file. Errors thrown
 * while reading become one message through report.
 */
#include "common/file_replace.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "kiln/presets/PresetFields.h"
#include "kiln/presets/Presets.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <variant>

// The JSON form of presets and their library files. Numbers are checked before they are converted, so a value out
// of a field's range is a reader error rather than a wrapped or undefined conversion.
namespace Kiln
{
namespace
{
using json = nlohmann::json;

// Every reader error goes through here as a std::runtime_error that names the key in quotes, e.g.
// "tmemHashes" must be an array. Because it is noreturn, callers need no value after it.
[[noreturn]] void fail(const char* key, const char* what)
{
  throw std::runtime_error(std::string("\"") + key + "\" " + what);
}

// Integers and floats both pass. Only a magnitude above FLT_MAX fails: 1e39 is out of range, while
// 1e38 converts.
float toFloat(const json& value, const char* key)
{
  if (!value.is_number())
  {
    fail(key, "must be a number");
  }
  const double number = value.get<double>();
  if (std::fabs(number) > double(FLT_MAX))
  {
    fail(key, "is out of range");
  }
  return float(number);
}

// Only a JSON number held as unsigned passes, so 5 is read while -1 and 5.0 fail. max narrows the
// range: 4294967296 fails for a 32-bit field.
uint64_t toUnsigned(const json& value, const char* key, uint64_t max)
{
  if (!value.is_number_unsigned() || value.get<uint64_t>() > max)
  {
    fail(key, "must be an unsigned integer in range");
  }
  return value.get<uint64_t>();
}

// A 32-bit word written unsigned and read signed: either form of its value is accepted.
int32_t toSigned32(const json& value, const char* key)
{
  // An unsigned value up to UINT32_MAX keeps its bits, so 4294967295 becomes -1.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
  {
    return int32_t(uint32_t(value.get<uint64_t>()));
  }
  // A signed integer down to INT32_MIN keeps its value. Unsigned values are excluded here, so
  // 4294967296 and any float reach the failure.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() >= INT32_MIN)
  {
    return int32_t(value.get<int64_t>());
  }
  fail(key, "must be a 32-bit integer");
}

const json* member(const json& object, const char* key)
{
  const auto it = object.find(key);
  // Null means the key is absent; the readers use it to pick the fallback rather than to fail.
  return it == object.end() ? nullptr : &*it;
}

uint64_t readU64(const json& object, const char* key)
{
  const json* value = member(object, key);
  // An absent key reads 0.
  return value ? toUnsigned(*value, key, UINT64_MAX) : 0;
}

// An array of at least N numbers, x first; further elements are ignored. No value: the fallback.
template <size_t N> void readVector(const json* value, const char* key, float (&out)[N], const float (&fallback)[N])
{
  if (value == nullptr)
  {
    // An absent vector takes every component of the fallback.
    std::copy(std::begin(fallback), std::end(fallback), std::begin(out));
    return;
  }
  // A shorter array fails: [1, 2] for a three-component field is an error, while [1, 2, 3, 4]
  // reads 1, 2, 3.
  if (!value->is_array() || value->size() < N)
  {
    fail(key, "must be an array of numbers");
  }
  for (size_t i = 0; i < N; i++)
  {
    out[i] = toFloat((*value)[i], key);
  }
}

json vector(const float* values, uint32_t count)
{
  json array = json::array();
  for (uint32_t i = 0; i < count; i++)
  {
    // Each float is widened to double, which holds it exactly, so a written value reads back as
    // the same float.
    array.push_back(double(values[i]));
  }
  return array;
}

// The table's keys of object into record; a key left out takes the table's file default. Fields of the bit
// leftAlone are not read.
template <class Record>
void readFields(const json& object, const PresetFields<Record>& table, Record& record, int32_t leftAlone = INT32_MIN)
{
  for (const PresetField<Record>& field : table.fields)
  {
    // filterFromJson passes CombineTest here, leaving the combiner fields to its own reading of
    // the older form.
    if (field.bit == leftAlone)
    {
      continue;
    }
    const json* value = member(object, field.key);
    const Record& fallback = table.fileDefaults;
    const char* key = field.key;
    // Bools and strings are taken with get, which throws a nlohmann type_error on a value of
    // another type. Every other kind goes through the range-checked converters above.
    std::visit(Overloaded{[&](bool Record::*m) { record.*m = value ? value->get<bool>() : fallback.*m; },
                          [&](float Record::*m) { record.*m = value ? toFloat(*value, key) : fallback.*m; },
                          [&](float(Record::*m)[3]) { readVector(value, key, record.*m, fallback.*m); },
                          [&](float(Record::*m)[4]) { readVector(value, key, record.*m, fallback.*m); },
                          [&](uint32_t Record::*m)
                          {
                            if (value == nullptr)
                            {
                              record.*m = fallback.*m;
                            }
                            else
                            {
                              // A signedWord field accepts -1 as well as 4294967295, and both are
                              // stored as 0xFFFFFFFF. Other 32-bit fields take only unsigned
                              // values up to UINT32_MAX.
                              record.*m = field.signedWord ? uint32_t(toSigned32(*value, key))
                                                           : uint32_t(toUnsigned(*value, key, UINT32_MAX));
                            }
                          },
                          [&](uint64_t Record::*m)
                          { record.*m = value ? toUnsigned(*value, key, UINT64_MAX) : fallback.*m; },
                          [&](std::string Record::*m) { record.*m = value ? value->get<std::string>() : fallback.*m; }},
               field.member);
  }
}

// Writes every table field, replacing any key already in object; a null object becomes an object
// at the first key. 32-bit words are written unsigned even for signedWord fields, which is why
// toSigned32 takes both forms.
template <class Record> void writeFields(const Record& record, const PresetFields<Record>& table, json& object)
{
  for (const PresetField<Record>& field : table.fields)
  {
    json& value = object[field.key];
    std::visit(
        Overloaded{[&](bool Record::*m) { value = record.*m; }, [&](float Record::*m) { value = double(record.*m); },
                   [&](float(Record::*m)[3]) { value = vector(record.*m, 3); },
                   [&](float(Record::*m)[4]) { value = vector(record.*m, 4); },
                   [&](uint32_t Record::*m) { value = record.*m; }, [&](uint64_t Record::*m) { value = record.*m; },
                   [&](std::string Record::*m) { value = record.*m; }},
        field.member);
  }
}

const json& requireObject(const json& value, const char* key)
{
  if (!value.is_object())
  {
    fail(key, "must be an object");
  }
  // The value is returned so a caller can check it and use it in one expression, as the mask
  // reading does.
  return value;
}

// The elements of an array, or the values of an object in key order.
template <class Visit> void forEachElement(const json& list, const char* key, Visit visit)
{
  // Null and scalars fail here, so a caller that allows a null list checks for it first.
  if (!list.is_array() && !list.is_object())
  {
    fail(key, "must be an array or an object");
  }
  for (const json& element : list)
  {
    visit(element);
  }
}

DrawCallFilter filterFromJson(const json& object, const char* key)
{
  requireObject(object, key);
  DrawCallFilter filter;
  // The presence of "textureHashes" alone decides this form: its value is not read. All eight
  // slots hold UINT64_MAX, so the texture test sees eight non-zero hashes.
  if (object.contains("textureHashes"))
  {
    std::fill(std::begin(filter.tmemHashes), std::end(filter.tmemHashes), UINT64_MAX);
  }
  else if (const json* hashes = member(object, "tmemHashes"))
  {
    if (!hashes->is_array())
    {
      fail("tmemHashes", "must be an array");
    }
    // At most the first eight hashes are read. A shorter array leaves the remaining slots 0, which
    // hashesContainedIn skips.
    for (size_t i = 0; i < std::min<size_t>(hashes->size(), 8); i++)
    {
      filter.tmemHashes[i] = toUnsigned((*hashes)[i], "tmemHashes", UINT64_MAX);
    }
  }
  // The older form holds both combiner words in one number.
  const bool oneCombine = object.contains("combine");
  // When "combine" is present, the combiner-test fields are skipped, so the single number below
  // sets both words.
  readFields(object, drawCallFilterFields(), filter, oneCombine ? DrawCallMask::CombineTest : INT32_MIN);
  if (oneCombine)
  {
    // The low half goes to combineL and the high half to combineH: 0x0000000100000002 gives
    // combineL 2 and combineH 1.
    const uint64_t combine = readU64(object, "combine");
    filter.combineL = uint32_t(combine);
    filter.combineH = uint32_t(combine >> 32);
  }
  return filter;
}

json filterToJson(const DrawCallFilter& filter)
{
  json object;
  // All eight slots are written, zeros included, and never "combine" or "textureHashes", so a
  // filter read in an older form is saved in the newer one.
  object["tmemHashes"] = json::array();
  for (uint64_t hash : filter.tmemHashes)
  {
    object["tmemHashes"].push_back(hash);
  }
  writeFields(filter, drawCallFilterFields(), object);
  return object;
}

void report(std::string* error, const std::string& message)
{
  // The message goes to standard error whether or not the caller asked for it.
  std::fputs(message.c_str(), stderr);
  if (error != nullptr)
  {
    *error = message;
  }
}
} // namespace

bool PresetBase::readJson(const nlohmann::json& entry)
{
  const json* value = member(entry, "enabled");
  // An absent "enabled" reads as false, not as the field's default true; a non-boolean value
  // throws.
  enabled = value != nullptr && value->get<bool>();
  return true;
}

bool PresetBase::writeJson(nlohmann::json& entry) const
{
  entry["enabled"] = enabled;
  return true;
}

void materialPropertiesToJson(const MaterialProperties& properties, nlohmann::json& description)
{
  writeFields(properties, materialPropertyFields(), description);
}

MaterialProperties materialPropertiesFromJson(const nlohmann::json& description)
{
  requireObject(description, "description");
  MaterialProperties properties;
  readFields(description, materialPropertyFields(), properties);
  return properties;
}

bool PresetMaterial::readJson(const nlohmann::json& entry)
{
  // An entry without "description" is not a material preset, and fromJson skips it. Checking first
  // also keeps the const operator[] below from meeting a missing key.
  if (!PresetBase::readJson(entry) || !entry.contains("description"))
  {
    return false;
  }
  properties = materialPropertiesFromJson(entry["description"]);
  // The material's own keys sit beside "description" in the entry, not inside it.
  readFields(entry, materialFields(), *this);
  return true;
}

bool PresetMaterial::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  materialPropertiesToJson(properties, entry["description"]);
  writeFields(*this, materialFields(), entry);
  return true;
}

void lightToJson(const Light& light, nlohmann::json& description)
{
  writeFields(light, lightFields(), description);
}

Light lightFromJson(const nlohmann::json& description)
{
  requireObject(description, "description");
  Light light;
  readFields(description, lightFields(), light);
  return light;
}

bool PresetLights::readJson(const nlohmann::json& entry)
{
  if (!PresetBase::readJson(entry) || !entry.contains("lights"))
  {
    return false;
  }
  // Each element needs "name", "description" and "enabled"; at throws out_of_range when one is
  // missing, which aborts the load. An empty name skips the element, and a repeated name keeps the
  // last one.
  forEachElement(entry["lights"], "lights",
                 [this](const json& element)
                 {
                   requireObject(element, "lights");
                   const std::string name = element.at("name").get<std::string>();
                   if (name.empty())
                   {
                     return;
                   }
                   LightEntry light{lightFromJson(element.at("description")), element.at("enabled").get<bool>()};
                   lights.insert_or_assign(name, light);
                 });
  return true;
}

bool PresetLights::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  // Written even when empty, so a preset without lights is read back.
  json& list = entry["lights"] = json::array();
  for (const auto& [name, light] : lights)
  {
    json element;
    element["name"] = name;
    lightToJson(light.light, element["description"]);
    element["enabled"] = light.enabled;
    list.push_back(std::move(element));
  }
  return true;
}

bool PresetScene::readJson(const nlohmann::json& entry)
{
  if (!PresetBase::readJson(entry))
  {
    return false;
  }
  // Any entry counts as a scene preset: keys left out take the scene table's file defaults.
  readFields(entry, sceneFields(), static_cast<SceneSettings&>(*this));
  return true;
}

bool PresetScene::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  writeFields(static_cast<const SceneSettings&>(*this), sceneFields(), entry);
  return true;
}

bool PresetDrawCall::readJson(const nlohmann::json& entry)
{
  if (!PresetBase::readJson(entry))
  {
    return false;
  }
  // The reset means an absent "key" or "mask" leaves zeros. A zero mask enables no test, so
  // matches accepts every call.
  filter = {};
  mask = {};
  // The older form is a single "filter" object holding the filter and the attribute bits, with no
  // masks for the mode words.
  if (const json* old = member(entry, "filter"))
  {
    filter = filterFromJson(*old, "filter");
    // All-ones masks make the other-mode and geometry-mode tests compare every bit.
    mask.otherModeL = mask.otherModeH = mask.geometryMode = UINT32_MAX;
    const json* bits = member(*old, "enabledAttributes");
    // The 32-bit attribute is sign-extended: -1 enables every bit of the 64, while 128 enables
    // only bit 7, the combiner test.
    mask.attribute = bits ? uint64_t(int64_t(toSigned32(*bits, "enabledAttributes"))) : 0;
  }
  else
  {
    if (const json* key = member(entry, "key"))
    {
      filter = filterFromJson(*key, "key");
    }
    if (const json* object = member(entry, "mask"))
    {
      readFields(requireObject(*object, "mask"), drawCallMaskFields(), mask);
    }
  }
  const json* material = member(entry, "materialPresetName");
  // An absent name reads as empty, which names no material preset.
  materialPresetName = material ? material->get<std::string>() : std::string();
  return true;
}

bool PresetDrawCall::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  // Always written in the newer key and mask form, whatever form was read.
  entry["key"] = filterToJson(filter);
  writeFields(mask, drawCallMaskFields(), entry["mask"]);
  entry["materialPresetName"] = materialPresetName;
  return true;
}

template <class Preset> void PresetLibrary<Preset>::fromJson(const nlohmann::json& document)
{
  // The writer's form of an empty library.
  if (document.is_null())
  {
    return;
  }
  if (!document.is_object())
  {
    throw std::runtime_error("the document must be an object");
  }
  // An object without "presets" is an error, while "presets": null stands for an empty library.
  const json* list = member(document, "presets");
  if (list == nullptr)
  {
    throw std::runtime_error("no \"presets\" key");
  }
  if (list->is_null())
  {
    return;
  }
  forEachElement(*list, "presets",
                 [this](const json& entry)
                 {
                   // A non-object entry, or one without "name", throws and ends the read, and the
                   // entries already stored remain. An empty name or a false readJson skips the
                   // entry quietly. A later entry of the same name replaces an earlier one.
                   if (!entry.is_object())
                   {
                     throw std::runtime_error("a preset entry must be an object");
                   }
                   const std::string name = entry.at("name").get<std::string>();
                   Preset preset;
                   if (!name.empty() && preset.readJson(entry))
                   {
                     presets.insert_or_assign(name, std::move(preset));
                   }
                 });
}

template <class Preset> void PresetLibrary<Preset>::toJson(nlohmann::json& document) const
{
  // Entries whose writeJson returns false are left out. push_back turns the null "presets" member
  // into an array at the first entry.
  for (const auto& [name, preset] : presets)
  {
    json entry;
    entry["name"] = name;
    if (preset.writeJson(entry))
    {
      document["presets"].push_back(std::move(entry));
    }
  }
}

template <class Preset> bool PresetLibrary<Preset>::load(const std::filesystem::path& path, std::string* error)
{
  // A FIFO or device never gets as far as an open that would wait for ever.
  std::error_code code;
  if (vesk::check_regular_file(path) == vesk::FileCheck::NotRegular)
  {
    const char* what = std::filesystem::is_directory(path, code) ? "It is a folder, not a library file.\n"
                                                                 : "It is not a regular file.\n";
    report(error, "Unable to open file at " + vesk::platform::path_to_utf8(path) + ".\n" + what);
    return false;
  }
  // If the size cannot be read, the limit is not applied and read_file decides.
  const uintmax_t size = std::filesystem::file_size(path, code);
  if (!code && size > MaxPresetFileSize)
  {
    report(error, "Unable to read presets from " + vesk::platform::path_to_utf8(path) + ": the file is too large.\n");
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!vesk::read_file(path, bytes))
  {
    report(error, "Unable to open file at " + vesk::platform::path_to_utf8(path) + ".\n");
    return false;
  }
  // Parsing into a separate library keeps this one untouched when any part of the file fails.
  PresetLibrary<Preset> read;
  try
  {
    // One JSON value; text after it is not looked at.
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    json document;
    file >> document;
    read.fromJson(document);
  }
  catch (const std::exception& e)
  {
    report(error, "Unable to read presets from " + vesk::platform::path_to_utf8(path) + ": " + e.what() + "\n");
    return false;
  }
  // Merged only after a full read: presets of the same name are replaced, and the others are kept.
  for (auto& [name, preset] : read.presets)
  {
    presets.insert_or_assign(name, std::move(preset));
  }
  return true;
}

template <class Preset> bool PresetLibrary<Preset>::save(const std::filesystem::path& path, std::string* error) const
{
  std::string text;
  try
  {
    json document;
    toJson(document);
    // dump throws a type_error on a string that is not valid UTF-8, such as a preset name, and the
    // catch below reports it.
    text = document.dump(4);
  }
  catch (const json::exception& e)
  {
    report(error, "Unable to save file to " + vesk::platform::path_to_utf8(path) + ".\n" + e.what() + "\n");
    return false;
  }
  const vesk::ReplaceResult result = vesk::replace_file(path, text);
  if (!result)
  {
    // A write failure gets a different opening from other failures of replace_file. The reason
    // line is added only when replace_file gave one.
    const char* what =
        result.failure == vesk::ReplaceFailure::Write ? "Unable to save file to " : "Error when saving file to ";
    report(error,
           what + vesk::platform::path_to_utf8(path) + ".\n" + (result.message.empty() ? "" : result.message + "\n"));
    return false;
  }
  return true;
}

// The templates are defined in this file, so the four kinds that the header declares extern are
// instantiated here.
template class PresetLibrary<PresetDrawCall>;
template class PresetLibrary<PresetMaterial>;
template class PresetLibrary<PresetScene>;
template class PresetLibrary<PresetLights>;
} // namespace Kiln
