#include "Model/JobList.hpp"

#include <algorithm>

namespace ferrowin {

JobList::JobList(std::vector<Job> jobs) {
    entries_.reserve(jobs.size());
    for (auto& job : jobs)
        push_back(std::move(job));
}

JobList::JobList(std::initializer_list<Job> jobs) {
    entries_.reserve(jobs.size());
    for (const auto& job : jobs)
        push_back(job);
}

const Job* JobList::find(const Uuid& id) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.job->id == id; });
    return it == entries_.end() ? nullptr : it->job.get();
}

std::shared_ptr<const Job> JobList::shared(const Uuid& id) const {
    for (const auto& entry : entries_)
        if (entry.job->id == id)
            return entry.job;
    return nullptr;
}

Job* JobList::edit(const Uuid& id) {
    for (std::size_t index = 0; index < entries_.size(); ++index)
        if (entries_[index].job->id == id)
            return &edit(index);
    return nullptr;
}

Job& JobList::edit(std::size_t index) {
    Entry& entry = entries_.at(index);
    // The list is the job's only holder when the count is one; holders elsewhere only ever
    // release it meanwhile, and then the copy is merely unneeded.
    if (entry.job.use_count() > 1)
        entry.job = std::make_shared<Job>(*entry.job);
    entry.json.reset();
    // Every job of the list was made as a mutable Job (push_back, the copy above).
    return const_cast<Job&>(*entry.job);
}

void JobList::push_back(Job job) {
    entries_.push_back(Entry{std::make_shared<Job>(std::move(job)), std::nullopt});
}

void JobList::takeFrom(JobList& other, std::size_t index) {
    entries_.push_back(std::move(other.entries_.at(index)));
    other.entries_.erase(other.entries_.begin() + std::ptrdiff_t(index));
}

std::string JobList::encoded() {
    std::size_t length = 2;
    for (auto& entry : entries_) {
        if (!entry.json)
            entry.json = json::encode(*entry.job);
        length += entry.json->size() + 1;
    }
    std::string out;
    out.reserve(length);
    out += '[';
    for (const auto& entry : entries_) {
        if (out.size() > 1)
            out += ',';
        out += *entry.json;
    }
    out += ']';
    return out;
}

} // namespace ferrowin
