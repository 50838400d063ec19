// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

// The words of a print's outcome and of a job's life, shared by the application and the host.
// The texts are those of the printer channel, the attempt journal, the instance's job list and
// the relay's reports; they are read and written only there (fromText / toText), everything
// else works with the enums.

// How one print attempt ended, as the printer channel, the journal and the relay's reports say.
enum class AttemptState : std::uint8_t {
    // The USB stack accepted the whole stream (which does not prove that a label came out).
    SubmittedToDevice,
    // Nothing was handed to the USB stack: the label may be sent again.
    FailedBeforeSend,
    // The transfer began and did not finish cleanly, or the outcome was never learned: only a
    // person at the printer can tell whether a label came out.
    NeedsReview,
};

// The status of a job at the instance.
enum class JobStatus : std::uint8_t {
    Queued,
    Claimed,
    Printing,
    SubmittedToDevice,
    NeedsReview,
    FailedBeforeSend,
    Cancelled,
    Resolved,
};

// The word of a value, or nothing for a text that names none (words are compared exactly,
// case included).
template <typename Word>
std::optional<Word> fromText(QStringView text);

inline QString toText(AttemptState state) {
    switch (state) {
        case AttemptState::SubmittedToDevice:
            return QStringLiteral("submitted_to_device");
        case AttemptState::FailedBeforeSend:
            return QStringLiteral("failed_before_send");
        case AttemptState::NeedsReview:
            break;
    }
    return QStringLiteral("needs_review");
}

template <>
inline std::optional<AttemptState> fromText<AttemptState>(QStringView text) {
    for (const AttemptState state : {AttemptState::SubmittedToDevice,
                                     AttemptState::FailedBeforeSend, AttemptState::NeedsReview}) {
        if (toText(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

inline QString toText(JobStatus status) {
    switch (status) {
        case JobStatus::Queued:
            return QStringLiteral("queued");
        case JobStatus::Claimed:
            return QStringLiteral("claimed");
        case JobStatus::Printing:
            return QStringLiteral("printing");
        case JobStatus::SubmittedToDevice:
            return toText(AttemptState::SubmittedToDevice);
        case JobStatus::NeedsReview:
            return toText(AttemptState::NeedsReview);
        case JobStatus::FailedBeforeSend:
            return toText(AttemptState::FailedBeforeSend);
        case JobStatus::Cancelled:
            return QStringLiteral("cancelled");
        case JobStatus::Resolved:
            break;
    }
    return QStringLiteral("resolved");
}

template <>
inline std::optional<JobStatus> fromText<JobStatus>(QStringView text) {
    for (const JobStatus status :
         {JobStatus::Queued, JobStatus::Claimed, JobStatus::Printing, JobStatus::SubmittedToDevice,
          JobStatus::NeedsReview, JobStatus::FailedBeforeSend, JobStatus::Cancelled,
          JobStatus::Resolved}) {
        if (toText(status) == text) {
            return status;
        }
    }
    return std::nullopt;
}
