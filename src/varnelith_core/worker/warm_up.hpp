// A fresh process pays for the first touch of every page its conversions use: the converters'
// code in some twenty libraries, their tables, the heap they grow. That is several megabytes for
// the first files of each kind, and on machines that virtualise page tables in software several
// processes pay it one after another rather than side by side. A warm-up converts one small sample
// of each common kind (text, Markdown, CSV, HTML, XML, PDF) in a worker that its pool starts ahead
// of the work, so that this happens before real files arrive. (The zygote does not warm up: its
// forks would still pay their own first touches, and a one-file conversion would pay twice.)
#pragma once

#include <cstddef>

namespace vl::core::worker {

// Converts the samples, from a folder of their own under the system's temporary folder that is
// removed afterwards (as are folders that killed warm-ups left), and answers how many converted.
// Nothing it meets is an error: a sample that cannot be written or converted only warms less.
std::size_t warm_up_converters();

}  // namespace vl::core::worker
