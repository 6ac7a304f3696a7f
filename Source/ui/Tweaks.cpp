#include "ui/Tweaks.h"

#include "engine/PlaybackEngine.h"
#include "ui/Assets.h"
#include "ui/LCDButton.h"
#include "ui/LcdColours.h"
#include "ui/LcdText.h"

namespace
{
/** Where a setting's knob sits; the settings themselves come from TuningOptions::OPTIONS. */
struct KnobPlace
{
    const char* key;
    const char* name;          // the knob's component name
    juce::Point<int> position; // of the knob; its caption sits 40 px above
};

// One per option, in the table's order; positions are the panel's three rows.
// clang-format off
const KnobPlace KNOB_PLACES[TuningOptions::NUM_OPTIONS] = {
    { "--ym-level",            "ymLevelSlider",      { 16, 56 } },
    { "--ym-clock",            "ymClockSlider",      { 96, 56 } },
    { "--ladder-fx-threshold", "ladderFXThreshold",  { 176, 56 } },
    { "--ladder-fx-offset",    "ladderFXOffset",     { 256, 56 } },
    { "--quantizer",           "quantizerSlider",    { 336, 56 } },
    { "--sn-level",            "snLevelSlider",      { 16, 200 } },
    { "--sn-clock",            "snClockSlider",      { 96, 200 } },
    { "--main-level",          "mainLevelSlider",    { 16, 344 } },
    { "--vgm-rate",            "vgmRateSlider",      { 96, 344 } },
    { "--filter-cutoff-freq",  "filterCutoffSlider", { 176, 344 } },
};
// clang-format on

constexpr int KNOB_WIDTH = 72, KNOB_HEIGHT = 80, VALUE_HEIGHT = 18;
const juce::Colour PANEL_COLOUR{0xFF2B2C2E};  // the front panel's body
const juce::Colour SCREEN_COLOUR{0xFF1D346B}; // the LCD
// Beside the SN clock, in the clocks' row; as tall as the LCD's other buttons, whose text sits at their top.
const juce::Rectangle<int> AS_RECORDED_BUTTON{200, 200, 200, 16};
const juce::Rectangle<int> TIMING_NOTE{170, 224, 260, 40}; // where each clock in use comes from, two lines

/** How the timing note words a clock's source in "as recorded" timing. */
struct ClockSourceWords
{
    RecordedTiming::ClockSource source;
    const char* words;
};
// clang-format off
const ClockSourceWords CLOCK_SOURCE_WORDS[] = {
    { RecordedTiming::ClockSource::header,      "FROM THE LOG" },
    { RecordedTiming::ClockSource::notUsed,     "FIXED (NOT IN THE LOG)" },
    { RecordedTiming::ClockSource::absent,      "FIXED: THE LOG GIVES 0" },
    { RecordedTiming::ClockSource::implausible, "FIXED: THE LOG'S IS IMPLAUSIBLE" },
};
// clang-format on

juce::String wordsFor(RecordedTiming::ClockSource source)
{
    for (const auto& entry : CLOCK_SOURCE_WORDS)
        if (entry.source == source)
            return entry.words;
    return {};
}

/** A value's text box accepts what it shows: the number, with or without the unit. */
double parseValue(const juce::String& text)
{
    return text.trim().getDoubleValue();
}
} // namespace

/** The front panel's look: its knob art on the dark body, values and captions in the LCD's face. */
class Tweaks::LookAndFeel : public LcdText::LookAndFeel
{
public:
    LookAndFeel() : knobArt(Assets::image("speed_knob_png"))
    {
        setColour(juce::Label::textColourId, LcdColours::ink);
        setColour(juce::Label::backgroundColourId, SCREEN_COLOUR);
        setColour(juce::Label::outlineColourId, juce::Colour(0xFF5A6A8E));
        setColour(juce::TextEditor::backgroundColourId, SCREEN_COLOUR);
        setColour(juce::TextEditor::textColourId, LcdColours::ink);
        setColour(juce::TextEditor::highlightColourId, LcdColours::ink.withAlpha(0.4f));
        setColour(juce::TextEditor::outlineColourId, LcdColours::ink);
        setColour(juce::TextEditor::focusedOutlineColourId, LcdColours::ink);
        setColour(juce::CaretComponent::caretColourId, LcdColours::ink);
    }

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position, float, float,
                          juce::Slider&) override
    {
        // The speed knob's film strip: 127 frames of 32 × 36 px, the first at the lowest value.
        constexpr int frames = 127, frameWidth = 32, frameHeight = 36;
        if (!knobArt.isValid())
            return;
        const int frame = juce::jlimit(0, frames - 1, int(position * (frames - 1)));
        const auto area = juce::Rectangle<int>(x, y, width, height).withSizeKeepingCentre(frameWidth, frameHeight);
        g.drawImage(knobArt, area.getX(), area.getY(), frameWidth, frameHeight, 0, frame * frameHeight, frameWidth,
                    frameHeight);
    }

    juce::Label* createSliderTextBox(juce::Slider& slider) override
    {
        auto* box = LcdText::LookAndFeel::createSliderTextBox(slider);
        box->setFont(Assets::lcdFont());
        box->setJustificationType(juce::Justification::centred);
        box->setColour(juce::Label::textColourId, LcdColours::ink);
        box->setColour(juce::Label::backgroundColourId, SCREEN_COLOUR);
        box->setColour(juce::Label::outlineColourId, juce::Colour(0xFF5A6A8E));
        return box;
    }

    juce::Font getLabelFont(juce::Label&) override { return Assets::lcdFont(); }

    void drawLabel(juce::Graphics& g, juce::Label& label) override
    {
        // Captions and the timing note may take two lines ("LADDER FX / THRESHOLD"); values take one.
        if (label.getName() != "caption" && label.getName() != "timingNote")
            return LcdText::LookAndFeel::drawLabel(g, label);
        g.setColour(label.findColour(juce::Label::textColourId));
        g.setFont(Assets::lcdFont());
        g.drawFittedText(label.getText(), label.getLocalBounds(), label.getJustificationType(), 2, 1.0f);
    }

private:
    juce::Image knobArt;
};

Tweaks::Tweaks() : Tweaks(PlaybackEngine::getInstance()) {}

Tweaks::Tweaks(PlaybackEngine& playbackEngine) : engine(playbackEngine), lookAndFeel(std::make_unique<LookAndFeel>())
{
    setLookAndFeel(lookAndFeel.get());
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& option = TuningOptions::OPTIONS[i];
        jassert(juce::String(option.key) == KNOB_PLACES[i].key);

        auto& slider = knobs[i];
        slider = std::make_unique<juce::Slider>(KNOB_PLACES[i].name);
        addAndMakeVisible(*slider);
        slider->setRange(option.minimum, option.maximum, 0.0);
        slider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, VALUE_HEIGHT);
        slider->textFromValueFunction = [&option](double value) { return option.formatValue(value); };
        slider->valueFromTextFunction = parseValue;
        slider->addListener(this);

        auto& label = captions[i];
        label = std::make_unique<juce::Label>("caption", juce::String(TRANS(option.caption)).toUpperCase());
        addAndMakeVisible(*label);
        label->setFont(Assets::lcdFont());
        label->setJustificationType(juce::Justification::centredBottom);
        label->setEditable(false, false, false);
        label->setColour(juce::Label::textColourId, LcdColours::ink);
        label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
        label->setMinimumHorizontalScale(1.0f);
    }

    asRecordedButton = std::make_unique<LCDButton>("AS RECORDED");
    asRecordedButton->setName("asRecordedButton");
    asRecordedButton->setClickingTogglesState(true);
    asRecordedButton->onClick = [this] { setAsRecorded(asRecordedButton->getToggleState()); };
    addAndMakeVisible(*asRecordedButton);
    timingLabel.setName("timingNote");
    timingLabel.setFont(Assets::lcdFont());
    timingLabel.setJustificationType(juce::Justification::centred);
    timingLabel.setColour(juce::Label::textColourId, LcdColours::ink);
    timingLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    timingLabel.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(timingLabel);

    refreshFromEngine();
    // Once the message loop runs, every knob writes its value back, limited to its range, so the
    // engine and the knobs agree even where a value was out of range and the knob did not move.
    // In "as recorded" timing the clocks and rate are the tune's: they are not written back.
    juce::MessageManager::callAsync(
        [safeThis = juce::Component::SafePointer<Tweaks>(this)]
        {
            if (safeThis == nullptr)
                return;
            for (size_t i = 0; i < safeThis->knobs.size(); ++i)
                if (!(TuningOptions::OPTIONS[i].followsTheLog && safeThis->engine.isAsRecorded()))
                    TuningOptions::OPTIONS[i].applyTo(safeThis->engine, safeThis->knobs[i]->getValue());
        });
    // The engine is followed only while the panel is in sight (see paint and timerCallback).
    setSize(750, 750);
}

void Tweaks::showEngineValues()
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const double value = TuningOptions::OPTIONS[i].readFrom(engine);
        knobs[i]->setValue(value, juce::dontSendNotification);
        if (knobs[i]->getValue() != value) // out of the knob's range: limited, as at start
            sliderValueChanged(knobs[i].get());
    }
}

Tweaks::~Tweaks()
{
    for (auto& knob : knobs)
        knob->removeListener(this);
    setLookAndFeel(nullptr);
}

juce::Slider* Tweaks::findKnob(const juce::String& name) const
{
    for (size_t i = 0; i < knobs.size(); ++i)
        if (name == KNOB_PLACES[i].name)
            return knobs[i].get();
    return nullptr;
}

juce::Button& Tweaks::getAsRecordedButton() noexcept
{
    return *asRecordedButton;
}

void Tweaks::refreshFromEngine(const juce::Slider* except)
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        if (&knob == except || knob.isMouseButtonDown())
            continue;
        const auto& option = TuningOptions::OPTIONS[i];
        const double value = option.readFrom(engine);
        // A tune's own clock may lie outside the knob's range: the range stretches to show it.
        // Other values are limited to the range (and written back so at start).
        const bool stretch = option.followsTheLog && engine.isAsRecorded();
        const double minimum = stretch ? juce::jmin(option.minimum, value) : option.minimum;
        const double maximum = stretch ? juce::jmax(option.maximum, value) : option.maximum;
        if (knob.getMinimum() != minimum || knob.getMaximum() != maximum)
            knob.setRange(minimum, maximum, 0.0);
        if (knob.getValue() != value)
            knob.setValue(value, juce::dontSendNotification);
    }
    const bool following = engine.isAsRecorded();
    asRecordedButton->setToggleState(following, juce::dontSendNotification);
    timingLabel.setText(timingNote(), juce::dontSendNotification);
}

juce::String Tweaks::timingNote() const
{
    if (!engine.isAsRecorded())
        return "FIXED CLOCKS";
    if (!engine.hasTune())
        return "CLOCKS FROM EACH LOG";
    const auto timing = engine.getRecordedTiming();
    return "YM2612 " + wordsFor(timing.ymSource) + "\nSN76489 " + wordsFor(timing.snSource);
}

void Tweaks::setAsRecorded(bool shouldFollowTheLog)
{
    engine.setAsRecorded(shouldFollowTheLog);
    refreshFromEngine();
    if (onAsRecordedChosen)
        onAsRecordedChosen(shouldFollowTheLog);
}

void Tweaks::timerCallback()
{
    // Closed or minimised: the panel stops following the engine until it is painted again.
    if (!isShowing())
        return stopTimer();
    refreshFromEngine();
}

void Tweaks::paint(juce::Graphics& g)
{
    // A paint means the panel is in sight (opened, uncovered, restored): it follows the engine
    // four times a second from then on.
    if (!isTimerRunning())
        startTimerHz(4);
    g.fillAll(PANEL_COLOUR);
    // Each row of knobs sits on a strip of the LCD, as the front panel's display does.
    g.setColour(SCREEN_COLOUR);
    for (const int top : {8, 152, 296})
        g.fillRoundedRectangle(juce::Rectangle<float>(8.0f, float(top), float(getWidth() - 16), 136.0f), 4.0f);
}

void Tweaks::resized()
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto position = KNOB_PLACES[i].position;
        knobs[i]->setBounds(position.x - 4, position.y, KNOB_WIDTH + 8, KNOB_HEIGHT);
        captions[i]->setBounds(position.x - 4, position.y - 40, KNOB_WIDTH + 8, 36);
    }
    asRecordedButton->setBounds(AS_RECORDED_BUTTON);
    timingLabel.setBounds(TIMING_NOTE);
}

void Tweaks::sliderValueChanged(juce::Slider* slider)
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        if (slider != knobs[i].get())
            continue;
        const auto& option = TuningOptions::OPTIONS[i];
        // A clock or the rate turned by hand is a fixed value: "as recorded" ends, the other
        // clocks return to theirs, and this knob's value is set.
        if (option.followsTheLog && engine.isAsRecorded())
        {
            engine.setAsRecorded(false);
            refreshFromEngine(slider);
            if (onAsRecordedChosen)
                onAsRecordedChosen(false);
        }
        return option.applyTo(engine, slider->getValue());
    }
}
