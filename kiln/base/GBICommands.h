// Command numbers (the top byte of a command's first word) of the F3DEX2 and S2DEX2 microcodes and of the RDP
// commands they pass on, and the word fields that the display-list readers share.
#pragma once

#include <cstdint>

namespace Kiln::GBICommands
{
namespace F3DEX2
{
constexpr uint8_t Vertex = 0x01;
constexpr uint8_t ModifyVertex = 0x02;
constexpr uint8_t CullDisplayList = 0x03;
constexpr uint8_t BranchZ = 0x04;
constexpr uint8_t Triangle1 = 0x05;
constexpr uint8_t Triangle2 = 0x06;
constexpr uint8_t Quad = 0x07;
constexpr uint8_t Line3D = 0x08;
constexpr uint8_t Special1 = 0xD5;
constexpr uint8_t DMAIO = 0xD6;
constexpr uint8_t Texture = 0xD7;
constexpr uint8_t PopMatrix = 0xD8;
constexpr uint8_t GeometryMode = 0xD9;
constexpr uint8_t Matrix = 0xDA;
constexpr uint8_t MoveWord = 0xDB;
constexpr uint8_t MoveMem = 0xDC;
constexpr uint8_t LoadMicrocode = 0xDD;
constexpr uint8_t DisplayList = 0xDE;
constexpr uint8_t EndDisplayList = 0xDF;
constexpr uint8_t NoOp = 0xE0;
constexpr uint8_t RDPHalf1 = 0xE1;
constexpr uint8_t SetOtherModeL = 0xE2;
constexpr uint8_t SetOtherModeH = 0xE3;
constexpr uint8_t RDPHalf2 = 0xF1;

// Move-word index that sets a segment base; the word's offset is the segment number times four.
constexpr uint32_t MoveWordSegment = 6;
constexpr uint32_t moveWordIndex(uint32_t w0)
{
  return (w0 >> 16) & 0xFF;
}
constexpr uint32_t moveWordSegment(uint32_t w0)
{
  return (w0 & 0x3C) / 4;
}
// A display-list command either calls (pushes its return) or branches.
constexpr bool displayListPushes(uint32_t w0)
{
  return (w0 & 0xFF0000) == 0;
}
} // namespace F3DEX2

namespace S2DEX2
{
constexpr uint8_t ObjectLoadTexture = 0x05;
constexpr uint8_t ObjectLoadTextureSprite = 0x06;
constexpr uint8_t ObjectLoadTextureRectangle = 0x07;
constexpr uint8_t ObjectLoadTextureRectangleR = 0x08;
constexpr uint8_t Background1Cycle = 0x09;
constexpr uint8_t BackgroundCopy = 0x0A;
constexpr uint8_t ObjectRenderMode = 0x0B;
} // namespace S2DEX2

// RDP commands in the numbering F3DEX2 and S2DEX2 lists use.
namespace RDP
{
constexpr uint8_t TextureRectangle = 0xE4;
constexpr uint8_t TextureRectangleFlip = 0xE5;
constexpr uint8_t LoadSync = 0xE6;
constexpr uint8_t PipeSync = 0xE7;
constexpr uint8_t FullSync = 0xE9;
constexpr uint8_t SetScissor = 0xED;
constexpr uint8_t SetOtherMode = 0xEF;
constexpr uint8_t LoadTLUT = 0xF0;
constexpr uint8_t SetTileSize = 0xF2;
constexpr uint8_t LoadBlock = 0xF3;
constexpr uint8_t LoadTile = 0xF4;
constexpr uint8_t SetTile = 0xF5;
constexpr uint8_t FillRectangle = 0xF6;
constexpr uint8_t SetFillColor = 0xF7;
constexpr uint8_t SetCombine = 0xFC;
constexpr uint8_t SetTextureImage = 0xFD;
constexpr uint8_t SetDepthImage = 0xFE;
constexpr uint8_t SetColorImage = 0xFF;
} // namespace RDP
} // namespace Kiln::GBICommands
