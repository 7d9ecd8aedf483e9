#version 450
// ImGui vertices: position and translation through the transform; colour and texture coordinate passed on.

layout(push_constant) uniform Input
{
  mat4 transform;
  vec2 translation;
}
gInput;

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
  gl_Position = gInput.transform * vec4(inPosition + gInput.translation, 0.0, 1.0);
  // Clip space y points down here: flip so that the picture is the same way up on every back end.
  gl_Position.y = -gl_Position.y;
  outColor = inColor;
  outTexCoord = inTexCoord;
}
