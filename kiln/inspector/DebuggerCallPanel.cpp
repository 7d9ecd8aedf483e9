// An open draw call of the Debugger tree: the preset button, changed state, rectangle, geometry down to every
// vertex, texture loads and tiles with their replacement panel and TMEM dump.
#include "common/platform.h"
#include "common/regular_files.h"
#include "kiln/base/FileDialog.h"
#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/textures/Texture.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>

namespace Kiln
{
namespace
{
// Only the low 28 bits of drawStatusChanges are listed; bits without a name in drawChangeName show
// as "Unknown".
constexpr uint32_t NamedChangeBits = 28;

void labelled(const char* label, const std::string& name)
{
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  ImGui::TextUnformatted(name.c_str());
}

void coordinateLines(const LoadTile& t)
{
  // Each coordinate shows raw and divided by 4: uls 10 shows as "10 (2.50)".
  ImGui::Text("Upper left S %u (%0.2f)", uint32_t(t.uls), double(t.uls) / 4.0);
  ImGui::Text("Upper left T %u (%0.2f)", uint32_t(t.ult), double(t.ult) / 4.0);
  ImGui::Text("Lower right S %u (%0.2f)", uint32_t(t.lrs), double(t.lrs) / 4.0);
  ImGui::Text("Lower right T %u (%0.2f)", uint32_t(t.lrt), double(t.lrt) / 4.0);
}

// The tile fields that load tiles and draw-call tiles share.
void tileLines(const LoadTile& t)
{
  labelled("Addressing S", tileAddressingName(t.cms));
  labelled("Addressing T", tileAddressingName(t.cmt));
  ImGui::Text("Mask S %u", uint32_t(t.masks));
  ImGui::Text("Mask T %u", uint32_t(t.maskt));
  ImGui::Text("Shift S %u", uint32_t(t.shifts));
  ImGui::Text("Shift T %u", uint32_t(t.shiftt));
  coordinateLines(t);
  labelled("Color format:", imageFormatName(t.fmt));
  labelled("Pixel size:", pixelSizeName(t.siz));
  ImGui::Text("Line %u", uint32_t(t.line));
  ImGui::Text("TMEM %u", uint32_t(t.tmem));
  ImGui::Text("Palette %u", uint32_t(t.palette));
}

void vertexContents(const Workload& workload, const GameCall& call)
{
  const DrawData& d = workload.drawData;
  const uint64_t first = call.firstIndex;
  // Three face indices per triangle from firstIndex; the loop also stops at the end of
  // faceIndices.
  const uint64_t end = first + 3ull * call.callDesc.triangleCount;
  for (uint64_t i = first; i < end && i < d.faceIndices.size(); i++)
  {
    const uint32_t v = d.faceIndices[i];
    // A vertex is skipped when any per-vertex array is too short for it, so nothing is read out of
    // range; srcPos holds 3 floats per vertex, srcTc 2 and srcColNorm 4 bytes, so vertex 10 needs
    // more than 32 srcPos floats.
    if (3ull * v + 2 >= d.srcPos.size() || 2ull * v + 1 >= d.srcTc.size() || 4ull * v + 3 >= d.srcColNorm.size() ||
        v >= d.srcViewProjIndices.size() || v >= d.srcWorldIndices.size() || v >= d.srcFogIndices.size() ||
        v >= d.srcLightIndices.size() || v >= d.srcLightCounts.size() || v >= d.srcLookAtIndices.size() ||
        v >= d.cpuClipPos.size() || v >= d.cpuScreenPos.size())
    {
      continue;
    }
    const float* pos = &d.srcPos[3 * size_t(v)];
    const float* tc = &d.srcTc[2 * size_t(v)];
    const uint8_t* col = &d.srcColNorm[4 * size_t(v)];
    const std::array<float, 4>& tf = d.cpuClipPos[v];
    const std::array<float, 4>& scr = d.cpuScreenPos[v];
    // "#" is the position in faceIndices and INDEX the vertex it names.
    ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u "
                "LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                uint32_t(i), v, double(pos[0]), double(pos[1]), double(pos[2]), double(tc[0]), double(tc[1]),
                uint32_t(col[0]), uint32_t(col[1]), uint32_t(col[2]), uint32_t(col[3]),
                uint32_t(d.srcViewProjIndices[v]), uint32_t(d.srcWorldIndices[v]), uint32_t(d.srcFogIndices[v]),
                uint32_t(d.srcLightIndices[v]), uint32_t(d.srcLightCounts[v]), uint32_t(d.srcLookAtIndices[v]),
                double(tf[0]), double(tf[1]), double(tf[2]), double(tf[3]), double(scr[0]), double(scr[1]),
                double(scr[2]));
  }
}

void triangleContents(const Workload& workload, const GameCall& call)
{
  const DrawData& d = workload.drawData;
  // Without transforms the raw arrays are indexed per vertex from firstVertex: 4 position floats,
  // 2 texcoord floats and 4 colour floats each.
  const uint64_t first = call.firstVertex;
  const uint64_t end = first + 3ull * call.callDesc.triangleCount;
  for (uint64_t i = first; i < end; i++)
  {
    if (4 * i + 3 >= d.rawPos.size() || 2 * i + 1 >= d.rawTc.size() || 4 * i + 3 >= d.rawCol.size())
    {
      // The arrays fill in vertex order, so once one runs short every later vertex would too, and
      // the loop stops instead of skipping.
      break;
    }
    const float* p = &d.rawPos[4 * i];
    const float* tc = &d.rawTc[2 * i];
    const float* c = &d.rawCol[4 * i];
    ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", uint32_t(i),
                double(p[0]), double(p[1]), double(p[2]), double(p[3]), double(tc[0]), double(tc[1]), double(c[0]),
                double(c[1]), double(c[2]), double(c[3]));
  }
}

void modelMatrix(const Workload& workload, const char* name, uint32_t m)
{
  const DrawData& d = workload.drawData;
  const std::string prefix(name);
  // Each section shows only when its arrays hold index m; the group also needs its stored group
  // index inside matrixGroups.
  if (m < d.worldSegmentedAddresses.size() && m < d.worldPhysicalAddresses.size())
  {
    ImGui::Text("%s matrix segmented address: 0x%08X", name, d.worldSegmentedAddresses[m]);
    ImGui::Text("%s matrix physical address: 0x%08X", name, d.worldPhysicalAddresses[m]);
  }
  if (m < d.worldGroupIndices.size() && d.worldGroupIndices[m] < d.matrixGroups.size())
  {
    ImGui::TextUnformatted((prefix + " matrix group:").c_str());
    ImGui::Indent();
    ImGui::TextUnformatted(matrixGroupText(d.matrixGroups[d.worldGroupIndices[m]]).c_str());
    ImGui::Unindent();
  }
  if (m < d.worldTransforms.size())
  {
    ImGui::TextUnformatted((prefix + " matrix:").c_str());
    ImGui::Indent();
    const glm::mat4& w = d.worldTransforms[m];
    for (int r = 0; r < 4; r++)
    {
      // glm indexes columns first, so each printed line is one column of the matrix.
      ImGui::Text("%f %f %f %f", double(w[r][0]), double(w[r][1]), double(w[r][2]), double(w[r][3]));
    }
    ImGui::Unindent();
  }
}

void geometry(const Workload& workload, const Projection& projection, const GameCall& call)
{
  const DrawCall& d = call.callDesc;
  // Calls whose projection uses no transforms have only raw triangle data, so the vertex and
  // matrix sections are not shown.
  if (!projection.usesTransforms())
  {
    if (ImGui::TreeNode("Triangle contents"))
    {
      ImGui::Indent();
      triangleContents(workload, call);
      ImGui::Unindent();
      ImGui::TreePop();
    }
    return;
  }
  ImGui::Text("Face Indices Start: %u", call.firstIndex);
  if (ImGui::TreeNode("Vertex contents"))
  {
    ImGui::Indent();
    vertexContents(workload, call);
    ImGui::Unindent();
    ImGui::TreePop();
  }
  // The fixed id string keeps the node's open state when the numbers in its label change.
  if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", uint32_t(d.minWorldMatrix),
                      uint32_t(d.maxWorldMatrix)))
  {
    ImGui::Indent();
    modelMatrix(workload, "Min", d.minWorldMatrix);
    modelMatrix(workload, "Max", d.maxWorldMatrix);
    ImGui::Unindent();
    ImGui::TreePop();
  }
  ImGui::NewLine();
}

// Forces a load or tile node open while a reveal asks for its workload-wide index, and scrolls to it.
bool revealedNode(const DebuggerInspector& debugger, int64_t index, int32_t selected, const char* id, const char* label,
                  int i)
{
  if (debugger.revealSelectedCall)
  {
    // During a reveal every node is forced each frame: the selected one open, all others closed;
    // otherwise the user's open state stands.
    ImGui::SetNextItemOpen(index == selected, ImGuiCond_Always);
  }
  const bool open = ImGui::TreeNode(id, label, i);
  if (open && debugger.revealSelectedCall && index == selected)
  {
    // Scrolls only to the selected node, once it is open.
    ImGui::SetScrollHereY(0.0f);
  }
  return open;
}

void loadOperations(const DebuggerFrame& frame, const DrawCall& d)
{
  const std::vector<LoadOperation>& loads = frame.workload.drawData.loadOperations;
  for (uint32_t i = 0; i < d.loadCount; i++)
  {
    // The sum is taken in 64 bits so loadIndex plus i cannot wrap before it is compared with the
    // size.
    const uint64_t e = uint64_t(d.loadIndex) + i;
    if (e >= loads.size())
    {
      break;
    }
    // The same id strings repeat for every load, so each row pushes its own id.
    ImGui::PushID(int(i));
    if (revealedNode(frame.debugger, int64_t(e), frame.debugger.selectedLoadOperationIndex, "Load operation",
                     "Load operation #%d:", int(i)))
    {
      const LoadOperation& op = loads[e];
      ImGui::Indent();
      ImGui::TextUnformatted("Texture");
      ImGui::Indent();
      ImGui::Text("Address: 0x%08X", op.texture.address);
      labelled("Color format:", imageFormatName(op.texture.fmt));
      labelled("Pixel size:", pixelSizeName(op.texture.siz));
      ImGui::Text("Width: %u", uint32_t(op.texture.width));
      ImGui::Unindent();
      ImGui::TextUnformatted("Tile");
      ImGui::Indent();
      tileLines(op.tile);
      ImGui::Unindent();
      ImGui::TextUnformatted("Operation");
      ImGui::Indent();
      ImGui::TextUnformatted("Type:");
      switch (op.type)
      {
      case LoadType::TLUT:
        ImGui::SameLine();
        ImGui::TextUnformatted("TLUT");
        break;
      case LoadType::Block:
        ImGui::SameLine();
        ImGui::TextUnformatted("Block");
        break;
      case LoadType::Tile:
        ImGui::SameLine();
        ImGui::TextUnformatted("Tile");
        break;
      default:
        break;
      }
      ImGui::Text("Tile #%u", uint32_t(op.tileIndex));
      ImGui::Text("Upper left S %u (%0.2f)", uint32_t(op.uls), double(op.uls) / 4.0);
      ImGui::Text("Upper left T %u (%0.2f)", uint32_t(op.ult), double(op.ult) / 4.0);
      ImGui::Text("Lower right S %u (%0.2f)", uint32_t(op.lrs), double(op.lrs) / 4.0);
      // For block loads the lrt field is shown raw as DXT, not as a coordinate.
      if (op.type == LoadType::Block)
      {
        ImGui::Text("DXT %u", uint32_t(op.lrt));
      }
      else
      {
        ImGui::Text("Lower right T %u (%0.2f)", uint32_t(op.lrt), double(op.lrt) / 4.0);
      }
      ImGui::Unindent();
      ImGui::Unindent();
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
}

// Writes the TMEM bytes the cache holds for a hash to a file the user chooses.
void dumpTMEM(const DebuggerFrame& frame, uint64_t hash)
{
  TextureCache* cache = frame.sources.textureCache;
  uint32_t index = 0;
  // With no cache, or when the cache does not find the hash, nothing is dumped and nothing is
  // reported.
  if (cache == nullptr || !cache->useTextureIndex(hash, frame.workload.frameNumber, index))
  {
    return;
  }
  const Texture* texture = cache->getTexture(index);
  if (texture == nullptr)
  {
    return;
  }
  // The init-capture copies bytesTMEM, so the callback writes that copy whenever the dialog calls
  // it and does not read the cache's texture.
  FileDialog::getSaveFilename({{"BIN Files", "bin"}}, [bytes = texture->bytesTMEM](const std::filesystem::path& path)
                              { saveDump(path, bytes.data(), bytes.size()); });
}

void textureTiles(const DebuggerFrame& frame, const DrawCall& d)
{
  const std::vector<DrawCallTile>& tiles = frame.workload.drawData.textureTiles;
  // Calls that filter their textures place a new replacement with the automatic shift.
  const bool filtered = ((d.otherModeH >> 12) & 3) != 0 && ((d.otherModeH >> 20) & 3) != 2;
  for (uint32_t i = 0; i < d.tileCount; i++)
  {
    const uint64_t e = uint64_t(d.tileIndex) + i;
    if (e >= tiles.size())
    {
      break;
    }
    ImGui::PushID(int(i));
    if (revealedNode(frame.debugger, int64_t(e), frame.debugger.selectedTextureTileIndex, "Texture tile",
                     "Texture tile #%d:", int(i)))
    {
      const DrawCallTile& tile = tiles[e];
      ImGui::Indent();
      tileLines(tile.loadTile);
      ImGui::Text("Sample Width %u", uint32_t(tile.sampleWidth));
      ImGui::Text("Sample Height %u", uint32_t(tile.sampleHeight));
      // Min and max only show when max is at least min on both axes.
      if (tile.maxTexcoord[0] >= tile.minTexcoord[0] && tile.maxTexcoord[1] >= tile.minTexcoord[1])
      {
        ImGui::Text("Min Texcoord: %d %d", tile.minTexcoord[0], tile.minTexcoord[1]);
        ImGui::Text("Max Texcoord: %d %d", tile.maxTexcoord[0], tile.maxTexcoord[1]);
      }
      const uint64_t hash = tile.textureReference;
      DebuggerTileCopy copy;
      // A tile not from a tile copy opens the replacement panel; one from a tile copy is looked up
      // by hash, and an unset findTileCopy shows nothing.
      if (tile.fromTileCopy == 0)
      {
        frame.debugger.inspectTextureReplacement(frame.sources.textureCache, hash, filtered ? 2 : 0);
      }
      else if (frame.sources.findTileCopy && frame.sources.findTileCopy(hash, copy) &&
               ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", static_cast<unsigned long long>(copy.id)))
      {
        ImGui::Indent();
        ImGui::Text("Address %u / 0x%X", copy.address, copy.address);
        ImGui::Text("Left %u", copy.left);
        ImGui::Text("Top %u", copy.top);
        ImGui::Text("Width %u", copy.width);
        ImGui::Text("Height %u", copy.height);
        ImGui::Unindent();
        ImGui::TreePop();
      }
      // Both kinds of tile offer the dump, keyed by the same hash.
      if (ImGui::Button("Dump TMEM"))
      {
        dumpTMEM(frame, hash);
      }
      ImGui::Unindent();
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
}
} // namespace

void saveDump(const std::filesystem::path& path, const void* data, size_t size)
{
  // An empty path writes nothing and reports nothing; a failed write is printed to stderr and
  // flushed.
  if (!path.empty() && !vesk::write_file(path, data, size))
  {
    std::fprintf(stderr, "[kiln] %s: cannot be written\n", vesk::platform::path_to_utf8(path).c_str());
    std::fflush(stderr);
  }
}

std::string tileAddressingName(uint32_t mode)
{
  static const char* const s_names[] = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"};
  // Mode 3 combines both flags; any mode from 4 up shows as signed in "Unknown (...)".
  return mode < 4 ? s_names[mode] : "Unknown (" + std::to_string(int32_t(mode)) + ")";
}

std::string drawChangeName(uint32_t bit)
{
  // Only the listed bits have names; every other bit returns "Unknown".
  switch (bit)
  {
  case 0:
    return "Zero";
  case 1:
    return "UID";
  case 2:
    return "Tris";
  case 5:
    return "Scissor";
  case 7:
    return "Combine";
  case 8:
    return "Texture";
  case 9:
    return "OtherMode";
  case 11:
    return "GeometryMode";
  case 12:
    return "PrimColor";
  case 13:
    return "EnvColor";
  case 14:
    return "FogColor";
  case 15:
    return "FillColor";
  case 16:
    return "BlendColor";
  case 18:
    return "Lights";
  case 26:
    return "Extended";
  default:
    return "Unknown";
  }
}

void drawCallDetails(DebuggerFrame& frame, const CallIndices& indices)
{
  // The indices are used unchecked, so they must name an existing pair, projection and call.
  const Projection& projection = frame.workload.fbPairs[indices.fbPairIndex].projections[indices.projectionIndex];
  const GameCall& call = projection.gameCalls[indices.callIndex];
  const DrawCall& d = call.callDesc;
  if (ImGui::Button("Create draw call mod"))
  {
    // The button only records the request in the frame; the preset is made where createPreset is
    // read.
    frame.presetCall = indices;
    frame.createPreset = true;
  }
  // Example: 0x10000184 masks to 0x184, bits 2, 7 and 8, listed as Tris, Combine and Texture; bit
  // 28 is dropped.
  const uint32_t changes = d.drawStatusChanges & ((1u << NamedChangeBits) - 1);
  if (changes != 0)
  {
    ImGui::TextUnformatted("Draw Attributes Changed");
    ImGui::Indent();
    for (uint32_t bit = 0; bit < NamedChangeBits; bit++)
    {
      if ((changes & (1u << bit)) != 0)
      {
        ImGui::TextUnformatted(drawChangeName(bit).c_str());
      }
    }
    ImGui::Unindent();
  }
  if (projection.type == ProjectionType::Rectangle)
  {
    const FixedRect& r = d.rect;
    ImGui::NewLine();
    // Each edge shows raw and in quarters: ulx 40 shows 10.00.
    ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx * 0.25, r.uly * 0.25,
                r.lrx * 0.25, r.lry * 0.25);
    // The steps are signed 5.10 fixed point; the raw value shows sign-extended, read unsigned.
    const int16_t dsdx = int16_t(d.rectDsdx);
    const int16_t dtdy = int16_t(d.rectDtdy);
    // Example: raw 0xFC00 reads as -1024 and shows as 4294966272 (-1.000000).
    ImGui::Text("Dsdx: %u (%0.6f)", uint32_t(int32_t(dsdx)), double(dsdx) / 1024.0);
    ImGui::Text("Dtdy: %u (%0.6f)", uint32_t(int32_t(dtdy)), double(dtdy) / 1024.0);
  }
  ImGui::NewLine();
  ImGui::Text("Triangle count: %u", d.triangleCount);
  // The panel shows geometry first, then load operations, then texture tiles.
  geometry(frame.workload, projection, call);
  loadOperations(frame, d);
  textureTiles(frame, d);
}
} // namespace Kiln
