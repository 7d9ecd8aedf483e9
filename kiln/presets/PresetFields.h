#pragma once

#include "kiln/base/records/Light.h"
#include "kiln/base/records/SceneSettings.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>

// The fields of the preset records, each stated once: library files read and write them, frames apply them and the
// inspector's editors draw them from these tables.
namespace Kiln
{
struct DrawCallFilter;
struct DrawCallMask;
struct MaterialProperties;
struct PresetMaterial;

template <class Record> struct PresetField
{
  using Member = std::variant<bool Record::*, float Record::*, float (Record::*)[3], float (Record::*)[4],
                              uint32_t Record::*, uint64_t Record::*, std::string Record::*>;

  // The key in a library file.
  const char* key = nullptr;
  Member member;
  // The editor's text for it; none: the editor draws it its own way or not at all.
  const char* label = nullptr;
  // The widget's ImGui label when the text stands beside it instead.
  const char* widget = nullptr;
  float speed = 0.0f;
  float min = 0.0f;
  float max = 0.0f;
  // Material properties: the enable bit that makes a preset set it; draw-call filters: the test that compares it.
  int32_t bit = -1;
  // A 32-bit word that a file may also hold as a negative number.
  bool signedWord = false;
  // When the editor shows it; always when not given.
  bool (*shown)(const Record&) = nullptr;
};

template <class Record> struct PresetFields
{
  std::span<const PresetField<Record>> fields;
  // What a key left out of a file reads as.
  Record fileDefaults;
};

const PresetFields<MaterialProperties>& materialPropertyFields();
// A material preset's own keys beside its properties: the lights preset it attaches, their tints, interpolation.
const PresetFields<PresetMaterial>& materialFields();
const PresetFields<Light>& lightFields();
const PresetFields<SceneSettings>& sceneFields();
// The filter's words (its texture hashes have their own form) and the mask of a draw-call preset.
const PresetFields<DrawCallFilter>& drawCallFilterFields();
const PresetFields<DrawCallMask>& drawCallMaskFields();

// For visiting a field's member: std::visit(Overloaded{[](float Record::* m) {...}, ...}, field.member).
template <class... Visit> struct Overloaded : Visit...
{
  using Visit::operator()...;
};
template <class... Visit> Overloaded(Visit...) -> Overloaded<Visit...>;
} // namespace Kiln
