// The few newer Dear ImGui calls the launcher's pages use, written over the
// 1.86 interface that Debian ships: item tooltips (at once or after the
// normal hover delay, also on disabled items), separator text, text links,
// child windows with a border or an automatic height, the always-visible
// navigation cursor and the navigation cursor colour.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>

constexpr int ImGuiCol_NavCursor = ImGuiCol_NavHighlight;

enum ImGuiChildFlagsCompat_ { ImGuiChildFlags_None = 0, ImGuiChildFlags_Border = 1 << 0, ImGuiChildFlags_AutoResizeY = 1 << 1 };

namespace ImGui {

// A tooltip for the last item, also while it is disabled.
inline void SetItemTooltip(const char *fmt, ...) {
    if (!IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    va_list args;
    va_start(args, fmt);
    SetTooltipV(fmt, args);
    va_end(args);
}

// Hover delays of the newer library's default style, in seconds.
constexpr float HoverDelayNormal = 0.40f;
constexpr float HoverDelayShort = 0.15f;

// True while the last item (also a disabled one) has been hovered without a
// break for at least `delay` seconds. One hovered item is timed at a time;
// items without an id are told apart by their rectangle.
inline bool IsItemHoveredDelayed(float delay, ImGuiHoveredFlags flags = 0) {
    if (!IsItemHovered(flags | ImGuiHoveredFlags_AllowWhenDisabled)) return false;
    ImGuiContext &g = *GImGui;
    ImGuiID key = g.LastItemData.ID;
    if (!key) key = ImHashData(&g.LastItemData.Rect, sizeof(ImRect), g.CurrentWindow->ID);
    ImGuiStorage *storage = &g.CurrentWindow->StateStorage;
    const ImGuiID key_id = ImHashStr("##hover_delay_item"), frame_id = ImHashStr("##hover_delay_frame"),
                  since_id = ImHashStr("##hover_delay_since");
    bool same = (ImGuiID)storage->GetInt(key_id, 0) == key && storage->GetInt(frame_id, -10) >= g.FrameCount - 1;
    if (!same) {
        storage->SetInt(key_id, (int)key);
        storage->SetFloat(since_id, (float)g.Time);
    }
    storage->SetInt(frame_id, g.FrameCount);
    return (float)g.Time - storage->GetFloat(since_id, (float)g.Time) >= delay;
}

// A tooltip for the last item after the normal hover delay, also while the
// item is disabled.
inline void SetItemTooltipDelayed(const char *fmt, ...) {
    if (!IsItemHoveredDelayed(HoverDelayNormal)) return;
    va_list args;
    va_start(args, fmt);
    SetTooltipV(fmt, args);
    va_end(args);
}

// A label followed by a horizontal rule to the right edge, centred on the
// text line.
inline void SeparatorText(const char *label) {
    ImGuiWindow *window = GetCurrentWindow();
    if (window->SkipItems) return;
    TextUnformatted(label);
    ImRect bb = GImGui->LastItemData.Rect;
    float x0 = bb.Max.x + GetStyle().ItemSpacing.x, x1 = window->WorkRect.Max.x;
    float y = IM_FLOOR((bb.Min.y + bb.Max.y) * 0.5f);
    if (x1 > x0) window->DrawList->AddLine(ImVec2(x0, y), ImVec2(x1, y), GetColorU32(ImGuiCol_Separator));
}

// Text that acts as a link: drawn in the header-active colour, underlined
// while hovered; true when clicked or activated from the keyboard.
inline bool TextLink(const char *label) {
    ImGuiWindow *window = GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiID id = window->GetID(label);
    const char *end = FindRenderedTextEnd(label);
    ImVec2 pos = window->DC.CursorPos, size = CalcTextSize(label, end, false);
    ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ItemSize(size, 0.0f);
    if (!ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    bool pressed = ButtonBehavior(bb, id, &hovered, &held);
    RenderNavHighlight(bb, id);
    ImU32 colour = GetColorU32(ImGuiCol_HeaderActive);
    if (hovered) window->DrawList->AddLine(ImVec2(bb.Min.x, bb.Max.y), bb.Max, colour);
    PushStyleColor(ImGuiCol_Text, colour);
    RenderText(bb.Min, label, end);
    PopStyleColor();
    return pressed;
}

// A child window whose height follows its content (measured the frame
// before) when ImGuiChildFlags_AutoResizeY is given.
inline bool BeginChildCompat(const char *id, ImVec2 size, int child_flags, ImGuiWindowFlags window_flags = 0) {
    if (child_flags & ImGuiChildFlags_AutoResizeY) {
        ImGuiID key = GetID(id);
        float height = GetStateStorage()->GetFloat(key, 1.0f);
        size.y = height > 1.0f ? height : 1.0f;
        window_flags |= ImGuiWindowFlags_NoScrollbar;
    }
    return BeginChild(id, size, (child_flags & ImGuiChildFlags_Border) != 0, window_flags);
}

inline void EndChildCompat(const char *id, int child_flags) {
    float content = GetCursorPosY() + GetStyle().WindowPadding.y;
    EndChild();
    if (child_flags & ImGuiChildFlags_AutoResizeY) GetStateStorage()->SetFloat(GetID(id), content);
}

// Keeps the navigation cursor drawn even after a mouse move.
inline void KeepNavCursorVisible() { GImGui->NavDisableHighlight = false; }

}  // namespace ImGui
