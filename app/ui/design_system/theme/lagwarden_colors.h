#pragma once

#include <QColor>
#include <QString>

namespace lagwarden {

// The palette every screen paints with. Opaque colours; a translucent use goes through withOpacity().
struct LagwardenColors {
    static inline const QColor background { 0x0A0A0D }; // page, canvas and app bar
    static inline const QColor navBackground { 0x0D0D12 };
    static inline const QColor surface { 0x101015 }; // panels, cards, message bar
    static inline const QColor track { 0x17171D }; // unfilled part of bars and progress tracks
    static inline const QColor placeholderFill { 0x060B14 };
    static inline const QColor rule { 0x1A1A20 }; // 1 px rules and dividers
    static inline const QColor border { 0x23232A }; // panel borders, empty figures, switch off
    static inline const QColor borderStrong { 0x2A2A32 }; // outlines, outlined buttons, row actions
    static inline const QColor ink { 0xF4F2ED };
    static inline const QColor inkSoft { 0xD8D6CF };
    static inline const QColor inkMuted { 0xA9A9B6 };
    static inline const QColor inkLabel { 0x6C6C79 };
    static inline const QColor inkIcon { 0x5A5A66 };
    static inline const QColor inkFaint { 0x4A4A55 };
    static inline const QColor accent { 0x22D3EE };
    static inline const QColor onAccent { 0x06181C };
    static inline const QColor secondaryAccent { 0x3B82F6 };
    static inline const QColor good { 0x4ADE80 };
    static inline const QColor goodFair { 0xA3E635 };
    static inline const QColor caution { 0xFACC15 };
    static inline const QColor attention { 0xFB923C };
    static inline const QColor danger { 0xF87171 };
    static inline const QColor neutralStatus { 0x64748B };

    // The colour of a grade letter, upper-cased first: A (and A+) good, B goodFair, C caution,
    // D attention, F danger; anything else (an empty text, a dash) inkLabel.
    static QColor grade(const QString &grade);
};

// `color` with its alpha replaced: opacity 0..1 (0.9 is "at 90 % opacity").
QColor withOpacity(const QColor &color, double opacity);

} // namespace lagwarden
