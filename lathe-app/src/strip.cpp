// The device strip below the faceplate: five combo boxes for the devices,
// their channel pairs and the input rate, the input level box, and the status
// band with its tooltip. Picks only change the choices and ask for a restart,
// which the next frame carries out.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>

#include "lathe/app/app.h"
#include "lathe/app/strip_texts.h"
#include "lathe/app/theme.h"
#include "lathe/editor/fonts.h"
#include "lathe/editor/palette.h"

namespace lathe::app {
namespace {

using editor::Rect;

constexpr editor::Font kLabelFont{editor::kPlexCond, 10};
constexpr editor::Font kComboFont{editor::kPlexMono, 10.5f};
constexpr editor::Font kLevelFont{editor::kPlexMono, 10};
constexpr editor::Font kHeadlineFont{editor::kPlexMono, 9.5f};
constexpr editor::Font kDetailFont{editor::kPlexMono, 10};
constexpr float kListHeight = 320;        // most a device or pair list grows before it scrolls
constexpr float kToolkitListHeight = 0;   // the toolkit's own limit
constexpr float kTooltipWidth = 360;

// Lists and tooltips keep the toolkit's own margins (the window's regions have none).
const ImVec2 kPopupPadding = ImGuiStyle().WindowPadding;

constexpr ImGuiWindowFlags kPlainRegion =
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;

struct Entry {
    std::string label;
    bool selected;
};

struct ComboOutcome {
    bool open = false;
    std::optional<std::size_t> clicked;  // the entry clicked in this frame
};

void paint_button(editor::Painter painter, Rect box, ImU32 fill, std::string_view text) {
    editor::fill(painter, box, theme::kWidgetRounding, fill);
    editor::stroke_inside(painter, box, theme::kWidgetRounding, 1, theme::kWidgetOutline);
    // The arrow in a square at the right end; the text is clipped before it.
    const float arrow_left = box.max.x - box.height();
    const ImVec2 c{arrow_left + box.height() / 2, box.centre().y};
    painter.list->AddTriangleFilled({c.x - 4, c.y - 2}, {c.x + 4, c.y - 2}, {c.x, c.y + 3}, theme::kWidgetForeground);
    painter.list->PushClipRect(box.min, {arrow_left, box.max.y}, true);
    editor::text(painter, kComboFont, theme::kText, {box.min.x + 6, box.centre().y}, editor::kLeftCentre, text);
    painter.list->PopClipRect();
}

// One combo box filling `box` (a child region of its own, named `id`): the
// button shows `text`; while open, its list of `entries` below or above it,
// at most `list_height` tall (0: the toolkit's limit). Entries are painted,
// not parsed as toolkit labels, so any device name shows as it is.
ComboOutcome combo(editor::Ui& ui, const char* id, Rect box, float list_height, std::string_view text,
                   const std::vector<Entry>& entries) {
    ComboOutcome outcome;
    ImGui::SetCursorScreenPos(box.min);
    ImGui::BeginChild(id, {box.width(), box.height()}, false, kPlainRegion);
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    const ImGuiID button = window.GetID("button");
    const ImRect area(box.min, box.max);
    ImGui::ItemSize(area);
    if (ImGui::ItemAdd(area, button)) {
        bool hovered = false;
        bool held = false;
        const bool pressed = ImGui::ButtonBehavior(area, button, &hovered, &held);
        const ImGuiID popup = ImHashStr("##ComboPopup", 0, button);
        outcome.open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
        if (pressed && !outcome.open) {
            ImGui::OpenPopupEx(popup);
            outcome.open = true;
        }
        const ImU32 fill = outcome.open ? theme::kOpenFill
                           : held       ? theme::kActiveFill
                           : hovered    ? theme::kHoveredFill
                                        : theme::kInactiveFill;
        paint_button(editor::painter_of(ui), box, fill, text);

        if (outcome.open) {
            if (list_height > 0) ImGui::SetNextWindowSizeConstraints({box.width(), 0}, {FLT_MAX, list_height});
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPopupPadding);
            const bool list_open = ImGui::BeginComboPopup(popup, area, ImGuiComboFlags_None);
            ImGui::PopStyleVar();
            if (list_open) {
                const editor::Painter list = editor::painter_of(ui);
                const float row = theme::kMinWidgetHeight - ImGui::GetStyle().ItemSpacing.y;
                float width = 0;
                for (const Entry& entry : entries) width = std::max(width, editor::text_size(list, kComboFont, entry.label).x);
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    ImGui::PushID(static_cast<int>(i));
                    const ImVec2 at = ImGui::GetCursorScreenPos();
                    if (ImGui::Selectable("##entry", entries[i].selected, ImGuiSelectableFlags_SpanAvailWidth,
                                          {width, row})) {
                        outcome.clicked = i;
                    }
                    editor::text(list, kComboFont, theme::kText, {at.x, at.y + row / 2}, editor::kLeftCentre,
                                 entries[i].label);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
    }
    ImGui::EndChild();
    return outcome;
}

std::vector<Entry> device_entries(const std::vector<audio::DeviceInfo>& devices,
                                  const std::optional<std::string>& choice) {
    std::vector<Entry> entries;
    for (const audio::DeviceInfo& d : devices) {
        entries.push_back({fmt::format("{}  ·  {} ch", d.name, d.channels), choice == d.name});
    }
    return entries;
}

std::vector<Entry> pair_entries(const std::vector<audio::Route>& pairs, audio::Route choice) {
    std::vector<Entry> entries;
    for (const audio::Route& pair : pairs) entries.push_back({strip::pair_text(pair), pair == choice});
    return entries;
}

}  // namespace

void App::strip(editor::Ui& ui, float x0, float y0) {
    const editor::Painter painter = editor::painter_of(ui);
    const auto at = [&](float x, float y) { return ImVec2{x0 + x, y0 + y}; };
    const auto box = [&](float left, float top, float right, float bottom) {
        return Rect{at(left, top), at(right, bottom)};
    };

    editor::vgrad(painter, box(0, 0, 520, 112), editor::kPlateTop, editor::kPlateBottom);
    // A hairline along y 0.5, over the strip's first row of pixels: the
    // toolkit puts line ends on pixel centres itself.
    painter.list->AddLine(at(0, 0), at(520, 0), editor::kKeyBorder, 1.0f);
    editor::text(painter, kLabelFont, editor::kInk, at(26, 10), editor::kLeftTop, "AUDIO");
    editor::text(painter, kLabelFont, editor::kInk, at(26, 39), editor::kLeftCentre, "INPUT");
    editor::text(painter, kLabelFont, editor::kInk, at(26, 67), editor::kLeftCentre, "OUTPUT");

    // A click on another entry makes it the choice and asks for a restart. The
    // selected entry changes nothing, unless a stream error has left the run
    // stuck: then it restarts the run with the same choice.
    const auto pick = [&](const ComboOutcome& outcome, const std::vector<Entry>& entries, auto&& choose) {
        if (!outcome.clicked) return;
        if (!entries[*outcome.clicked].selected) {
            choose(*outcome.clicked);
            restart = true;
        } else if (shared->error()) {
            restart = true;
        }
    };
    bool open = false;
    const audio::DeviceInfo* input = audio::listed(inputs, settings.input);
    const audio::DeviceInfo* output = audio::listed(outputs, settings.output);

    const std::vector<Entry> input_entries = device_entries(inputs, settings.input);
    const ComboOutcome input_combo = combo(ui, "input-device", box(86, 28, 298, 50), kListHeight,
                                           settings.input.value_or("—"), input_entries);
    pick(input_combo, input_entries, [&](std::size_t i) {
        settings.input = inputs[i].name;
        settings.rate.reset();  // the new device starts at its own default rate
    });
    open |= input_combo.open;

    const std::vector<Entry> output_entries = device_entries(outputs, settings.output);
    const ComboOutcome output_combo = combo(ui, "output-device", box(86, 56, 298, 78), kListHeight,
                                            settings.output.value_or("—"), output_entries);
    pick(output_combo, output_entries, [&](std::size_t i) { settings.output = outputs[i].name; });
    open |= output_combo.open;

    // A device not listed offers the pairs of two channels.
    const auto pair_combo = [&](const char* id, Rect region, const audio::DeviceInfo* device, audio::Route& route) {
        const std::vector<audio::Route> pairs = strip::channel_pairs(device ? device->channels : 2);
        const std::vector<Entry> entries = pair_entries(pairs, route);
        const ComboOutcome outcome = combo(ui, id, region, kListHeight, "CH " + strip::pair_text(route), entries);
        pick(outcome, entries, [&](std::size_t i) { route = pairs[i]; });
        open |= outcome.open;
    };
    pair_combo("input-pair", box(306, 28, 390, 50), input, settings.in_route);
    pair_combo("output-pair", box(306, 56, 390, 78), output, settings.out_route);

    // The rate shown is the one the last start tried, so after a device pick it
    // stays the rate in use until the restart.
    const std::vector<std::uint32_t> rates = input ? input->rates : std::vector<std::uint32_t>{};
    std::vector<Entry> rate_entries;
    for (const std::uint32_t rate : rates) {
        rate_entries.push_back({strip::rate_entry(rate), last_config && last_config->rate == rate});
    }
    const ComboOutcome rate_combo = combo(ui, "rate", box(398, 28, 494, 50), kToolkitListHeight,
                                          last_config ? strip::khz(last_config->rate) + " kHz" : "— kHz", rate_entries);
    pick(rate_combo, rate_entries, [&](std::size_t i) { settings.rate = rates[i]; });
    open |= rate_combo.open;

    // Input level.
    editor::vgrad(painter, box(398, 56, 494, 78), editor::kDisplayTop, editor::kDisplayBottom);
    const bool live = strip::live(meter_db);
    painter.list->AddCircleFilled(at(408, 67), 3.5f, live ? editor::kGreen : editor::kLampOff);
    editor::text(painter, kLevelFont, live ? editor::kAmber : editor::kReadoutCaption, at(486, 67),
                 editor::kRightCentre, strip::level_text(meter_db));

    // The lists are fresh from the frame after a popup opens.
    if (open && !popup_was_open) rescan();
    popup_was_open = open;

    // Status band.
    editor::fill(painter, box(0, 86, 520, 112), 0, editor::kStatusBand);
    const Status now = status();
    painter.list->AddCircleFilled(at(30, 99), 4.0f, now.colour);
    editor::text(painter, kHeadlineFont, editor::kInk, at(42, 99), editor::kLeftCentre, now.headline);

    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    ImRect band(at(0, 86), at(520, 112));
    band.ClipWith(window.ClipRect);
    if (ImGui::ItemAdd(band, window.GetID("status-hover")) && !now.detail.empty() && ImGui::IsItemHovered()) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPopupPadding);
        ImGui::BeginTooltip();
        ImGui::PopStyleVar();
        ImGui::PushFont(&editor::baked_font(*painter.fonts, kDetailFont));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kTooltipWidth);
        ImGui::Dummy({kTooltipWidth, 0});
        ImGui::TextUnformatted(now.detail.data(), now.detail.data() + now.detail.size());
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
        ImGui::EndTooltip();
    }
    // While a run exists the band takes no clicks; without one a click rescans and retries.
    if (!run) {
        const ImGuiID click = window.GetID("status-click");
        if (ImGui::ItemAdd(band, click) && ImGui::ButtonBehavior(band, click, nullptr, nullptr)) {
            rescan();
            restart = true;
        }
    }
}

}  // namespace lathe::app
