#version 450
// Packed RGBA8 (red in the low byte), replaced by the pipeline's specialisation.
layout(constant_id = 0) const uint COLOR = 0xFFFFFFFFu;
layout(push_constant) uniform Tint
{
  uint add;
} tint;
layout(location = 0) out vec4 outColor;

void main()
{
  outColor = unpackUnorm4x8(COLOR + tint.add);
}
