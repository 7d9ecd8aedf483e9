/*
 * Describes the preset types field by field, for reading, writing and editing them: each table row
 * names a member by its file key and member pointer, with an optional label, widget id, bit and
 * signedWord flag. Rows are in aggregate order: key, member, label, widget, three numbers, bit, a
 * flag, and a predicate over the whole object. Each accessor pairs one table with a defaults
 * object in a function-local static PresetFields. That object is built on first call and returned
 * by reference for the rest of the program.
 */
#include "kiln/presets/PresetFields.h"

#include "kiln/presets/Presets.h"

#include <algorithm>
#include <cfloat>
#include <initializer_list>

namespace Kiln
{
namespace
{
using Material = MaterialProperties;

// In the editor's order; rspLightDiffuseMix is set by bit 17 but not edited, "reserved" is in no file.
constexpr PresetField<Material> s_materialProperties[] = {
    {.key = "rspLightDiffuseMix", .member = &Material::rspLightDiffuseMix, .bit = 17},
    {"ignoreNormalFactor", &Material::ignoreNormalFactor, "Ignore normal factor", nullptr, 1.0f, 0.0f, 1.0f, 0},
    {"uvDetailScale", &Material::uvDetailScale, "UV detail scale", nullptr, 0.01f, -50.0f, 50.0f, 1},
    {"reflectionFactor", &Material::reflectionFactor, "Reflection factor", nullptr, 0.01f, 0.0f, 1.0f, 2},
    {"reflectionFresnelFactor", &Material::reflectionFresnelFactor, "Reflection fresnel factor", nullptr, 0.01f, 0.0f,
     1.0f, 3},
    {"roughnessFactor", &Material::roughnessFactor, "Roughness factor", nullptr, 0.001f, 0.0f, 1.0f, 4},
    {"refractionFactor", &Material::refractionFactor, "Refraction factor", nullptr, 0.01f, 0.0f, 2.0f, 5},
    {"shadowCatcherFactor", &Material::shadowCatcherFactor, "Shadow catcher factor", nullptr, 0.01f, 0.0f, 1.0f, 6},
    {"specularColor", &Material::specularColor, "Specular color", nullptr, 0.01f, 0.0f, 100.0f, 7},
    {"specularExponent", &Material::specularExponent, "Specular exponent", nullptr, 0.1f, 0.0f, 1000.0f, 8},
    {"solidAlphaMultiplier", &Material::solidAlphaMultiplier, "Solid alpha multiplier", nullptr, 0.01f, 0.0f, 10.0f, 9},
    {"shadowAlphaMultiplier", &Material::shadowAlphaMultiplier, "Shadow alpha multiplier", nullptr, 0.01f, 0.0f, 10.0f,
     10},
    {"depthOrderBias", &Material::depthOrderBias, "Depth order bias", nullptr, 0.01f, -10000.0f, 10000.0f, 11},
    {"depthDecalBias", &Material::depthDecalBias, "Depth decal bias", nullptr, 0.01f, 0.0f, 1000.0f, 18},
    {"shadowRayBias", &Material::shadowRayBias, "Shadow ray bias", nullptr, 1.0f, 0.0f, 1000.0f, 13},
    {"selfLight", &Material::selfLight, "Self light", nullptr, 0.01f, 0.0f, 10.0f, 14},
    {"diffuseColorMix", &Material::diffuseColorMix, "Diffuse color mix", nullptr, 0.01f, 0.0f, 1.0f, 16},
    {"lightGroupMaskBits", &Material::lightGroupMaskBits, "Light group mask bits", nullptr, 0.0f, 0.0f, 0.0f, 15},
    {.key = "enabledAttributes", .member = &Material::enabledAttributes, .signedWord = true},
};

// Values for keys missing from a material file. The specular color is 1,1,1 and the exponent and
// both alpha multipliers are 1. Every other member keeps MaterialProperties' own initial value.
Material materialFileDefaults()
{
  Material defaults;
  defaults.specularColor[0] = defaults.specularColor[1] = defaults.specularColor[2] = 1.0f;
  defaults.specularExponent = 1.0f;
  defaults.solidAlphaMultiplier = 1.0f;
  defaults.shadowAlphaMultiplier = 1.0f;
  return defaults;
}

bool hasLightPreset(const PresetMaterial& material)
{
  // True only for a non-empty lightPresetName. Each light row below passes it as its predicate.
  return !material.lightPresetName.empty();
}

// The -1 in the bit position means these rows name no bit.
constexpr PresetField<PresetMaterial> s_material[] = {
    {.key = "lightPresetName", .member = &PresetMaterial::lightPresetName},
    {"lightScale", &PresetMaterial::lightScale, "Light scale", "##lightScale", 0.5f, 0.0f, FLT_MAX, -1, false,
     hasLightPreset},
    {"lightPrimColorTint", &PresetMaterial::lightPrimColorTint, "Light prim color tint", "##lightPrimColorTint", 0.01f,
     0.0f, 1.0f, -1, false, hasLightPreset},
    {"lightPrimAlphaAttenuation", &PresetMaterial::lightPrimAlphaAttenuation, "Light prim alpha attenuation",
     "##lightPrimAlphaAttenuation", 0.01f, 0.0f, 1.0f, -1, false, hasLightPreset},
    {"lightEnvColorTint", &PresetMaterial::lightEnvColorTint, "Light env color tint", "##lightEnvColorTint", 0.01f,
     0.0f, 1.0f, -1, false, hasLightPreset},
    {"lightEnvAlphaAttenuation", &PresetMaterial::lightEnvAlphaAttenuation, "Light env alpha attenuation",
     "##lightEnvAlphaAttenuation", 0.01f, 0.0f, 1.0f, -1, false, hasLightPreset},
    {.key = "interpolationEnabled",
     .member = &PresetMaterial::interpolationEnabled,
     .label = "Interpolation",
     .widget = "##enabled"},
};

// The editor's order: the maximum spot cosine bounds the falloff one below it.
constexpr PresetField<Light> s_light[] = {
    {"position", &Light::position, "Position", nullptr, 1.0f, 0.0f, 0.0f},
    {"direction", &Light::direction, "Direction", nullptr, 1.0f, 0.0f, 0.0f},
    {"diffuseColor", &Light::diffuseColor, "Diffuse color", nullptr, 0.01f, 0.0f, 0.0f},
    {"attenuationRadius", &Light::attenuationRadius, "Attenuation radius", nullptr, 1.0f, 0.0f, FLT_MAX},
    {"pointRadius", &Light::pointRadius, "Point radius", nullptr, 1.0f, 0.0f, FLT_MAX},
    {"spotMaxCosine", &Light::spotMaxCosine, "Spot maximum cosine", nullptr, 0.005f, -1.0f, 1.0f},
    {"spotFalloffCosine", &Light::spotFalloffCosine, "Spot falloff cosine", nullptr, 0.005f, -1.0f, 1.0f},
    {"specularColor", &Light::specularColor, "Specular color", nullptr, 0.01f, 0.0f, 0.0f},
    {"shadowOffset", &Light::shadowOffset, "Shadow offset", nullptr, 1.0f, 0.0f, FLT_MAX},
    {"attenuationExponent", &Light::attenuationExponent, "Attenuation exponent", nullptr, 0.01f, 0.0f, 256.0f},
    {"flickerIntensity", &Light::flickerIntensity, "Flicker intensity", nullptr, 0.01f, 0.0f, 1.0f},
    {"groupBits", &Light::groupBits, "Group bits"},
};

// estimatesAmbient and givesAmbient are exact opposites, so each predicated scene row follows one
// branch of estimateAmbientLight.
bool estimatesAmbient(const SceneSettings& scene)
{
  return scene.estimateAmbientLight;
}

bool givesAmbient(const SceneSettings& scene)
{
  return !scene.estimateAmbientLight;
}

using Scene = SceneSettings;
// One speed shared by every scene row, so all scene values move at the same rate.
constexpr float SceneSpeed = 0.01f;
constexpr PresetField<Scene> s_scene[] = {
    {"estimateAmbientLight", &Scene::estimateAmbientLight, "Estimate Ambient"},
    {"ambientLightIntensity", &Scene::ambientLightIntensity, "Ambient Intensity", nullptr, SceneSpeed, 0.0f, FLT_MAX,
     -1, false, estimatesAmbient},
    {"ambientBaseColor", &Scene::ambientBaseColor, "Ambient Base Color", nullptr, SceneSpeed, 0.0f, 100.0f, -1, false,
     givesAmbient},
    {"ambientNoGIColor", &Scene::ambientNoGIColor, "Ambient No GI Color", nullptr, SceneSpeed, 0.0f, 100.0f, -1, false,
     givesAmbient},
    {"eyeLightDiffuseColor", &Scene::eyeLightDiffuseColor, "Eye Light Diffuse Color", nullptr, SceneSpeed, 0.0f,
     100.0f},
    {"eyeLightSpecularColor", &Scene::eyeLightSpecularColor, "Eye Light Specular Color", nullptr, SceneSpeed, 0.0f,
     100.0f},
    {"giDiffuseStrength", &Scene::giDiffuseStrength, "GI Diffuse Strength", nullptr, SceneSpeed, 0.0f, 100.0f},
    {"giBackgroundStrength", &Scene::giBackgroundStrength, "GI Background Strength", nullptr, SceneSpeed, 0.0f, 100.0f},
    {"tonemapExposure", &Scene::tonemapExposure, "Exposure", nullptr, SceneSpeed, 0.0f, 20.0f},
    {"tonemapWhite", &Scene::tonemapWhite, "White Point", nullptr, SceneSpeed, 0.0f, 10.0f},
    {"tonemapBlack", &Scene::tonemapBlack, "Black Level", nullptr, SceneSpeed, 0.0f, 10.0f},
    {"minLuminance", &Scene::minLuminance, "Eye Adaption Minimum", nullptr, SceneSpeed, -20.0f, 20.0f},
    {"luminanceRange", &Scene::luminanceRange, "Eye Adaption Range", nullptr, SceneSpeed, -20.0f, 20.0f},
    {"lumaUpdateTime", &Scene::lumaUpdateTime, "Eye Adaption Update Time", nullptr, SceneSpeed, 0.0f, 4.0f},
};

// A key left out of a file's scene reads as zero, but for the ambient estimate and its intensity.
Scene sceneFileDefaults()
{
  // Starts from SceneSettings' own initial values and zeroes everything but estimateAmbientLight
  // and ambientLightIntensity.
  Scene read;
  for (float* color :
       {read.ambientBaseColor, read.ambientNoGIColor, read.eyeLightDiffuseColor, read.eyeLightSpecularColor})
  {
    // The list holds pointers the arrays decay to, so the fill writes three floats into read
    // itself.
    std::fill(color, color + 3, 0.0f);
  }
  read.giDiffuseStrength = read.giBackgroundStrength = read.tonemapExposure = read.tonemapWhite = 0.0f;
  read.tonemapBlack = read.minLuminance = read.luminanceRange = read.lumaUpdateTime = 0.0f;
  return read;
}

// The widgets are the draw-call editor's ids; bit is the test that compares the word.
constexpr PresetField<DrawCallFilter> s_filter[] = {
    {.key = "combineL",
     .member = &DrawCallFilter::combineL,
     .widget = "##colorCombinerL",
     .bit = DrawCallMask::CombineTest},
    {.key = "combineH",
     .member = &DrawCallFilter::combineH,
     .widget = "##colorCombinerH",
     .bit = DrawCallMask::CombineTest},
    {.key = "otherModeL",
     .member = &DrawCallFilter::otherModeL,
     .widget = "##otherModeL",
     .bit = DrawCallMask::OtherModeTest},
    {.key = "otherModeH",
     .member = &DrawCallFilter::otherModeH,
     .widget = "##otherModeH",
     .bit = DrawCallMask::OtherModeTest},
    {.key = "geometryMode",
     .member = &DrawCallFilter::geometryMode,
     .widget = "##geometryMode",
     .bit = DrawCallMask::GeometryModeTest},
};

// Key and member only. Unlike the filter, these rows have no label, widget or bit.
constexpr PresetField<DrawCallMask> s_mask[] = {
    {.key = "otherModeL", .member = &DrawCallMask::otherModeL},
    {.key = "otherModeH", .member = &DrawCallMask::otherModeH},
    {.key = "geometryMode", .member = &DrawCallMask::geometryMode},
    {.key = "attribute", .member = &DrawCallMask::attribute},
};
} // namespace

const PresetFields<MaterialProperties>& materialPropertyFields()
{
  // Built once on first call, pairing the material table with the file defaults above.
  static const PresetFields<MaterialProperties> s_fields{s_materialProperties, materialFileDefaults()};
  return s_fields;
}

const PresetFields<PresetMaterial>& materialFields()
{
  static const PresetFields<PresetMaterial> s_fields{s_material, PresetMaterial()};
  return s_fields;
}

const PresetFields<Light>& lightFields()
{
  static const PresetFields<Light> s_fields{s_light, Light()};
  return s_fields;
}

const PresetFields<SceneSettings>& sceneFields()
{
  // Scene fields use sceneFileDefaults. The light, filter and mask fields use default-constructed
  // objects.
  static const PresetFields<SceneSettings> s_fields{s_scene, sceneFileDefaults()};
  return s_fields;
}

const PresetFields<DrawCallFilter>& drawCallFilterFields()
{
  static const PresetFields<DrawCallFilter> s_fields{s_filter, DrawCallFilter()};
  return s_fields;
}

const PresetFields<DrawCallMask>& drawCallMaskFields()
{
  static const PresetFields<DrawCallMask> s_fields{s_mask, DrawCallMask()};
  return s_fields;
}
} // namespace Kiln
