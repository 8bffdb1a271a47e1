// The few newer Dear ImGui calls the launcher's pages use, written over the
// 1.86 interface that Debian ships: item tooltips, child windows with a
// border or an automatic height, the always-visible navigation cursor and
// the navigation cursor colour.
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
