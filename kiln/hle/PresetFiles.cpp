/*
 * Converts the draw-call, material, lights and scene presets to and from JSON, and loads and saves
 * whole preset libraries as files. Each preset's readJson reads its fields through the checked
 * readers in the anonymous namespace, which throw std::runtime_error naming the key when a value
 * has the wrong type or range, while absent keys take a fallback. PresetLibrary::load parses a
 * file into a fresh library and merges it into this one only when every entry was read.
 * PresetLibrary::save builds the document with toJson and passes the text to vesk::replace_file.
 * Both report errors through report, to stderr and the optional error string.
 */
#include "common/file_helpers.h"
#include "kiln/hle/Presets.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

// The JSON form of presets and their library files. Numbers are checked before they are converted, so a value out
// of a field's range is a reader error rather than a wrapped or undefined conversion.
namespace Kiln
{
namespace
{
using json = nlohmann::json;

// Every reader error goes through here, with the key in quotes before the complaint, e.g.
// "lightScale" must be a number, and load puts the file path in front of it.
[[noreturn]] void fail(const char* key, const char* what)
{
  throw std::runtime_error(std::string("\"") + key + "\" " + what);
}

// Any JSON number is accepted, integer or not, but its magnitude must fit a float: 1e39 fails,
// while 3.0e38 passes and is rounded to the nearest float.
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

// is_number_unsigned is false for negative integers and for numbers written with a fraction or
// exponent, so -1 and 5.0 both fail; max lets readU32 use this for 32-bit fields, where 4294967296
// fails.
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
  // Example: 4294967295 takes this branch and becomes -1 through the uint32_t cast, and -1 itself
  // takes the next branch and gives the same word.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
  {
    return int32_t(uint32_t(value.get<uint64_t>()));
  }
  // Only negative integers reach this test, since non-negative ones are stored unsigned, so no
  // upper bound is needed; -2147483649 and any non-integer fall through to fail.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() >= INT32_MIN)
  {
    return int32_t(value.get<int64_t>());
  }
  fail(key, "must be a 32-bit integer");
}

// Returns a pointer into object rather than a copy, or null when the key is absent, so each reader
// tells absent from present with one lookup.
const json* member(const json& object, const char* key)
{
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An absent key gives fallback; a present one must pass toFloat, so an explicit null is an error
// rather than the fallback.
float readFloat(const json& object, const char* key, float fallback)
{
  const json* value = member(object, key);
  return value ? toFloat(*value, key) : fallback;
}

uint32_t readU32(const json& object, const char* key, uint32_t fallback = 0)
{
  const json* value = member(object, key);
  return value ? uint32_t(toUnsigned(*value, key, UINT32_MAX)) : fallback;
}

uint64_t readU64(const json& object, const char* key)
{
  const json* value = member(object, key);
  return value ? toUnsigned(*value, key, UINT64_MAX) : 0;
}

// A present value that is not a boolean throws the library's type_error rather than this file's
// runtime_error; load catches both as std::exception.
bool readBool(const json& object, const char* key, bool fallback)
{
  const json* value = member(object, key);
  return value ? value->get<bool>() : fallback;
}

// Absent gives an empty string, and a value that is not a string throws the library's type_error.
std::string readString(const json& object, const char* key)
{
  const json* value = member(object, key);
  return value ? value->get<std::string>() : std::string();
}

// An array of at least count numbers, x first; further elements are ignored.
void readVector(const json& object, const char* key, float* out, uint32_t count)
{
  // An absent key leaves out as the caller prefilled it, which is how each vector field keeps its
  // default.
  const json* value = member(object, key);
  if (value == nullptr)
  {
    return;
  }
  // Example: with count 3, [1, 2, 3, 4] reads 1, 2, 3, while [1, 2] or a bare number fails.
  if (!value->is_array() || value->size() < count)
  {
    fail(key, "must be an array of numbers");
  }
  for (uint32_t i = 0; i < count; i++)
  {
    out[i] = toFloat((*value)[i], key);
  }
}

// Floats widen to double exactly, so toFloat gives back the same values when the file is read
// again.
json vector(const float* values, uint32_t count)
{
  json array = json::array();
  for (uint32_t i = 0; i < count; i++)
  {
    array.push_back(double(values[i]));
  }
  return array;
}

const json& requireObject(const json& value, const char* key)
{
  if (!value.is_object())
  {
    fail(key, "must be an object");
  }
  return value;
}

// The elements of an array, or the values of an object in key order.
template <class Visit> void forEachElement(const json& list, const char* key, Visit visit)
{
  if (!list.is_array() && !list.is_object())
  {
    fail(key, "must be an array or an object");
  }
  for (const json& element : list)
  {
    visit(element);
  }
}

// Fields not in the object stay 0; key is used only to name the field in error messages.
DrawCallFilter filterFromJson(const json& object, const char* key)
{
  requireObject(object, key);
  DrawCallFilter filter;
  // When textureHashes is present, all eight slots become UINT64_MAX and tmemHashes is not read at
  // all.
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
    // At most eight hashes are read and further elements ignored; slots past the array stay 0,
    // which hashesContainedIn treats as the end of the list.
    for (size_t i = 0; i < std::min<size_t>(hashes->size(), 8); i++)
    {
      filter.tmemHashes[i] = toUnsigned((*hashes)[i], "tmemHashes", UINT64_MAX);
    }
  }
  // A single 64-bit combine takes priority over the split words: its low half goes to combineL and
  // its high half to combineH, so 0x0000000100000002 gives combineL 2 and combineH 1.
  if (object.contains("combine"))
  {
    const uint64_t combine = readU64(object, "combine");
    filter.combineL = uint32_t(combine);
    filter.combineH = uint32_t(combine >> 32);
  }
  else
  {
    filter.combineL = readU32(object, "combineL");
    filter.combineH = readU32(object, "combineH");
  }
  filter.otherModeL = readU32(object, "otherModeL");
  filter.otherModeH = readU32(object, "otherModeH");
  filter.geometryMode = readU32(object, "geometryMode");
  return filter;
}

json filterToJson(const DrawCallFilter& filter)
{
  // Always writes the split combineL and combineH form and all eight hashes, zeros included, so
  // filterFromJson reads the same filter back.
  json object;
  object["tmemHashes"] = json::array();
  for (uint64_t hash : filter.tmemHashes)
  {
    object["tmemHashes"].push_back(hash);
  }
  object["combineL"] = filter.combineL;
  object["combineH"] = filter.combineH;
  object["otherModeL"] = filter.otherModeL;
  object["otherModeH"] = filter.otherModeH;
  object["geometryMode"] = filter.geometryMode;
  return object;
}

// The message goes to stderr whether or not the caller passed a string for it.
void report(std::string* error, const std::string& message)
{
  std::fputs(message.c_str(), stderr);
  if (error != nullptr)
  {
    *error = message;
  }
}
} // namespace

bool PresetBase::readJson(const nlohmann::json& entry)
{
  // An absent enabled key reads as false.
  enabled = readBool(entry, "enabled", false);
  return true;
}

bool PresetBase::writeJson(nlohmann::json& entry) const
{
  entry["enabled"] = enabled;
  return true;
}

// Writes every field except reserved, under the keys materialPropertiesFromJson reads, so each
// written value comes back unchanged.
void materialPropertiesToJson(const MaterialProperties& p, nlohmann::json& d)
{
  d["rspLightDiffuseMix"] = double(p.rspLightDiffuseMix);
  d["ignoreNormalFactor"] = double(p.ignoreNormalFactor);
  d["uvDetailScale"] = double(p.uvDetailScale);
  d["reflectionFactor"] = double(p.reflectionFactor);
  d["reflectionFresnelFactor"] = double(p.reflectionFresnelFactor);
  d["roughnessFactor"] = double(p.roughnessFactor);
  d["refractionFactor"] = double(p.refractionFactor);
  d["shadowCatcherFactor"] = double(p.shadowCatcherFactor);
  d["specularColor"] = vector(p.specularColor, 3);
  d["specularExponent"] = double(p.specularExponent);
  d["solidAlphaMultiplier"] = double(p.solidAlphaMultiplier);
  d["shadowAlphaMultiplier"] = double(p.shadowAlphaMultiplier);
  d["depthOrderBias"] = double(p.depthOrderBias);
  d["depthDecalBias"] = double(p.depthDecalBias);
  d["shadowRayBias"] = double(p.shadowRayBias);
  d["selfLight"] = vector(p.selfLight, 3);
  d["lightGroupMaskBits"] = p.lightGroupMaskBits;
  d["diffuseColorMix"] = vector(p.diffuseColorMix, 4);
  d["enabledAttributes"] = p.enabledAttributes;
}

MaterialProperties materialPropertiesFromJson(const nlohmann::json& d)
{
  // Missing keys give 0, except specularExponent and the two alpha multipliers, which default to
  // 1, and specularColor, prefilled with 1 before readVector; selfLight and diffuseColorMix keep
  // the struct's zeros.
  requireObject(d, "description");
  MaterialProperties p;
  p.rspLightDiffuseMix = readFloat(d, "rspLightDiffuseMix", 0.0f);
  p.ignoreNormalFactor = readFloat(d, "ignoreNormalFactor", 0.0f);
  p.uvDetailScale = readFloat(d, "uvDetailScale", 0.0f);
  p.reflectionFactor = readFloat(d, "reflectionFactor", 0.0f);
  p.reflectionFresnelFactor = readFloat(d, "reflectionFresnelFactor", 0.0f);
  p.roughnessFactor = readFloat(d, "roughnessFactor", 0.0f);
  p.refractionFactor = readFloat(d, "refractionFactor", 0.0f);
  p.shadowCatcherFactor = readFloat(d, "shadowCatcherFactor", 0.0f);
  std::fill(std::begin(p.specularColor), std::end(p.specularColor), 1.0f);
  readVector(d, "specularColor", p.specularColor, 3);
  p.specularExponent = readFloat(d, "specularExponent", 1.0f);
  p.solidAlphaMultiplier = readFloat(d, "solidAlphaMultiplier", 1.0f);
  p.shadowAlphaMultiplier = readFloat(d, "shadowAlphaMultiplier", 1.0f);
  p.depthOrderBias = readFloat(d, "depthOrderBias", 0.0f);
  p.depthDecalBias = readFloat(d, "depthDecalBias", 0.0f);
  p.shadowRayBias = readFloat(d, "shadowRayBias", 0.0f);
  readVector(d, "selfLight", p.selfLight, 3);
  p.lightGroupMaskBits = readU32(d, "lightGroupMaskBits");
  readVector(d, "diffuseColorMix", p.diffuseColorMix, 4);
  const json* bits = member(d, "enabledAttributes");
  // Read through toSigned32, so both the unsigned and the negative spelling of the same 32-bit
  // word are accepted; the cast back to uint32_t keeps its bits.
  p.enabledAttributes = bits ? uint32_t(toSigned32(*bits, "enabledAttributes")) : 0;
  return p;
}

bool PresetMaterial::readJson(const nlohmann::json& entry)
{
  // The contains check must come before the lookup below, because const operator[] on a missing
  // key is undefined behaviour in nlohmann::json.
  if (!PresetBase::readJson(entry) || !entry.contains("description"))
  {
    return false;
  }
  properties = materialPropertiesFromJson(entry["description"]);
  lightPresetName = readString(entry, "lightPresetName");
  lightPrimColorTint = readFloat(entry, "lightPrimColorTint", 0.0f);
  lightPrimAlphaAttenuation = readFloat(entry, "lightPrimAlphaAttenuation", 0.0f);
  lightEnvColorTint = readFloat(entry, "lightEnvColorTint", 0.0f);
  lightEnvAlphaAttenuation = readFloat(entry, "lightEnvAlphaAttenuation", 0.0f);
  lightScale = readFloat(entry, "lightScale", 1.0f);
  // interpolationEnabled defaults to true when absent, the tint and attenuation fields default to
  // 0 and lightScale to 1.
  interpolationEnabled = readBool(entry, "interpolationEnabled", true);
  return true;
}

bool PresetMaterial::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  materialPropertiesToJson(properties, entry["description"]);
  entry["lightPresetName"] = lightPresetName;
  entry["lightPrimColorTint"] = double(lightPrimColorTint);
  entry["lightPrimAlphaAttenuation"] = double(lightPrimAlphaAttenuation);
  entry["lightEnvColorTint"] = double(lightEnvColorTint);
  entry["lightEnvAlphaAttenuation"] = double(lightEnvAlphaAttenuation);
  entry["lightScale"] = double(lightScale);
  entry["interpolationEnabled"] = interpolationEnabled;
  return true;
}

void lightToJson(const Light& light, nlohmann::json& d)
{
  d["position"] = vector(light.position, 3);
  d["direction"] = vector(light.direction, 3);
  d["diffuseColor"] = vector(light.diffuseColor, 3);
  d["attenuationRadius"] = double(light.attenuationRadius);
  d["pointRadius"] = double(light.pointRadius);
  d["spotFalloffCosine"] = double(light.spotFalloffCosine);
  d["spotMaxCosine"] = double(light.spotMaxCosine);
  d["specularColor"] = vector(light.specularColor, 3);
  d["shadowOffset"] = double(light.shadowOffset);
  d["attenuationExponent"] = double(light.attenuationExponent);
  d["flickerIntensity"] = double(light.flickerIntensity);
  d["groupBits"] = light.groupBits;
}

Light lightFromJson(const nlohmann::json& d)
{
  requireObject(d, "description");
  Light light;
  readVector(d, "position", light.position, 3);
  readVector(d, "direction", light.direction, 3);
  readVector(d, "diffuseColor", light.diffuseColor, 3);
  // Each absent field keeps the value Light's default initialisation gave it, by passing that
  // value back in as the fallback.
  light.attenuationRadius = readFloat(d, "attenuationRadius", light.attenuationRadius);
  light.pointRadius = readFloat(d, "pointRadius", light.pointRadius);
  light.spotFalloffCosine = readFloat(d, "spotFalloffCosine", light.spotFalloffCosine);
  light.spotMaxCosine = readFloat(d, "spotMaxCosine", light.spotMaxCosine);
  readVector(d, "specularColor", light.specularColor, 3);
  light.shadowOffset = readFloat(d, "shadowOffset", light.shadowOffset);
  light.attenuationExponent = readFloat(d, "attenuationExponent", light.attenuationExponent);
  light.flickerIntensity = readFloat(d, "flickerIntensity", light.flickerIntensity);
  light.groupBits = readU32(d, "groupBits", light.groupBits);
  return light;
}

bool PresetLights::readJson(const nlohmann::json& entry)
{
  if (!PresetBase::readJson(entry) || !entry.contains("lights"))
  {
    return false;
  }
  // Lights are merged into the existing map by name, so a later element with the same name
  // replaces an earlier one.
  forEachElement(entry["lights"], "lights",
                 [this](const json& element)
                 {
                   requireObject(element, "lights");
                   // name, description and enabled are read with at(), so an element missing any
                   // of them throws out_of_range and load rejects the whole file.
                   const std::string name = element.at("name").get<std::string>();
                   // An empty name skips the element without failing the read.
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
  // Fields are read into a separate object and assigned only at the end, so a throw partway leaves
  // this preset's scene fields unchanged.
  PresetScene read;
  read.estimateAmbientLight = readBool(entry, "estimateAmbientLight", true);
  read.ambientLightIntensity = readFloat(entry, "ambientLightIntensity", 0.03f);
  auto vector3 = [&entry](const char* key, float* out)
  {
    // Each vector is zeroed first, so a missing color reads as black rather than keeping a
    // default.
    std::fill(out, out + 3, 0.0f);
    readVector(entry, key, out, 3);
  };
  vector3("ambientBaseColor", read.ambientBaseColor);
  vector3("ambientNoGIColor", read.ambientNoGIColor);
  vector3("eyeLightDiffuseColor", read.eyeLightDiffuseColor);
  vector3("eyeLightSpecularColor", read.eyeLightSpecularColor);
  read.giDiffuseStrength = readFloat(entry, "giDiffuseStrength", 0.0f);
  read.giBackgroundStrength = readFloat(entry, "giBackgroundStrength", 0.0f);
  read.tonemapExposure = readFloat(entry, "tonemapExposure", 0.0f);
  read.tonemapWhite = readFloat(entry, "tonemapWhite", 0.0f);
  read.tonemapBlack = readFloat(entry, "tonemapBlack", 0.0f);
  read.minLuminance = readFloat(entry, "minLuminance", 0.0f);
  read.luminanceRange = readFloat(entry, "luminanceRange", 0.0f);
  read.lumaUpdateTime = readFloat(entry, "lumaUpdateTime", 0.0f);
  // PresetBase::readJson already stored enabled on this object, so it is carried over before the
  // assignment below replaces every field.
  read.enabled = enabled;
  *this = read;
  return true;
}

bool PresetScene::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  entry["estimateAmbientLight"] = estimateAmbientLight;
  entry["ambientLightIntensity"] = double(ambientLightIntensity);
  entry["ambientBaseColor"] = vector(ambientBaseColor, 3);
  entry["ambientNoGIColor"] = vector(ambientNoGIColor, 3);
  entry["eyeLightDiffuseColor"] = vector(eyeLightDiffuseColor, 3);
  entry["eyeLightSpecularColor"] = vector(eyeLightSpecularColor, 3);
  entry["giDiffuseStrength"] = double(giDiffuseStrength);
  entry["giBackgroundStrength"] = double(giBackgroundStrength);
  entry["tonemapExposure"] = double(tonemapExposure);
  entry["tonemapWhite"] = double(tonemapWhite);
  entry["tonemapBlack"] = double(tonemapBlack);
  entry["minLuminance"] = double(minLuminance);
  entry["luminanceRange"] = double(luminanceRange);
  entry["lumaUpdateTime"] = double(lumaUpdateTime);
  return true;
}

bool PresetDrawCall::readJson(const nlohmann::json& entry)
{
  if (!PresetBase::readJson(entry))
  {
    return false;
  }
  // Both are reset first so fields absent from this entry cannot keep values from an earlier read.
  filter = {};
  mask = {};
  // An entry with filter uses the single-object form: every other-mode and geometry-mode bit is
  // compared, and enabledAttributes supplies the test bits, sign-extended to 64 bits so -1 turns
  // on every test.
  if (const json* old = member(entry, "filter"))
  {
    filter = filterFromJson(*old, "filter");
    mask.otherModeL = mask.otherModeH = mask.geometryMode = UINT32_MAX;
    const json* bits = member(*old, "enabledAttributes");
    mask.attribute = bits ? uint64_t(int64_t(toSigned32(*bits, "enabledAttributes"))) : 0;
  }
  else
  {
    if (const json* key = member(entry, "key"))
    {
      filter = filterFromJson(*key, "key");
    }
    // Without a mask, attribute stays 0 and matches then runs no test, so the preset matches every
    // call.
    if (const json* object = member(entry, "mask"))
    {
      requireObject(*object, "mask");
      mask.otherModeL = readU32(*object, "otherModeL");
      mask.otherModeH = readU32(*object, "otherModeH");
      mask.geometryMode = readU32(*object, "geometryMode");
      mask.attribute = readU64(*object, "attribute");
    }
  }
  materialPresetName = readString(entry, "materialPresetName");
  return true;
}

bool PresetDrawCall::writeJson(nlohmann::json& entry) const
{
  if (!PresetBase::writeJson(entry))
  {
    return false;
  }
  // Always writes the key and mask form, so a preset read from the filter form is saved in this
  // form.
  entry["key"] = filterToJson(filter);
  json& object = entry["mask"];
  object["otherModeL"] = mask.otherModeL;
  object["otherModeH"] = mask.otherModeH;
  object["geometryMode"] = mask.geometryMode;
  object["attribute"] = mask.attribute;
  entry["materialPresetName"] = materialPresetName;
  return true;
}

// A null presets value is treated as empty as well, while a document without a presets key is an
// error.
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
                   if (!entry.is_object())
                   {
                     throw std::runtime_error("a preset entry must be an object");
                   }
                   // Each entry needs a string name; an empty name or a readJson that returns
                   // false drops the entry without failing the load, and a later entry with the
                   // same name replaces an earlier one.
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
  for (const auto& [name, preset] : presets)
  {
    json entry;
    entry["name"] = name;
    if (preset.writeJson(entry))
    {
      // document starts null and becomes an array at the first push_back; with no presets it stays
      // null, which fromJson reads back as an empty library.
      document["presets"].push_back(std::move(entry));
    }
  }
}

template <class Preset> bool PresetLibrary<Preset>::load(const std::filesystem::path& path, std::string* error)
{
  // A FIFO or device never gets as far as an open that would wait for ever.
  std::error_code code;
  // A size error, such as for a missing file, is not reported here; read_file below then fails and
  // reports that the file could not be opened.
  const uintmax_t size = std::filesystem::file_size(path, code);
  if (!code && size > MaxPresetFileSize)
  {
    report(error, "Unable to read presets from " + path.string() + ": the file is too large.\n");
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!vesk::read_file(path, bytes))
  {
    report(error, "Unable to open file at " + path.string() + ".\n");
    return false;
  }
  // Parsing into a separate library means a file that fails anywhere leaves this library's presets
  // unchanged.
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
    report(error, "Unable to read presets from " + path.string() + ": " + e.what() + "\n");
    return false;
  }
  // Names from the file replace existing presets of the same name, and presets not in the file
  // stay.
  for (auto& [name, preset] : read.presets)
  {
    presets.insert_or_assign(name, std::move(preset));
  }
  return true;
}

template <class Preset> bool PresetLibrary<Preset>::save(const std::filesystem::path& path, std::string* error) const
{
  std::string text;
  // Only json::exception is caught, e.g. dump throwing on a string that is not valid UTF-8.
  try
  {
    json document;
    toJson(document);
    text = document.dump(4);
  }
  catch (const json::exception& e)
  {
    report(error, "Unable to save file to " + path.string() + ": " + e.what() + "\n");
    return false;
  }
  const vesk::ReplaceResult result = vesk::replace_file(path, text);
  if (!result)
  {
    // A Write failure gets the "Unable to save" wording; any other failure from replace_file gets
    // "Error when saving".
    const char* what =
        result.failure == vesk::ReplaceFailure::Write ? "Unable to save file to " : "Error when saving file to ";
    report(error, what + path.string() + ": " + result.message + "\n");
    return false;
  }
  return true;
}

// Explicit instantiations for the four preset types, since the member templates are defined in
// this source file.
template class PresetLibrary<PresetDrawCall>;
template class PresetLibrary<PresetMaterial>;
template class PresetLibrary<PresetScene>;
template class PresetLibrary<PresetLights>;
} // namespace Kiln
