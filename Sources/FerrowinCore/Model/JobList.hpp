#pragma once
// The jobs of a queue, in order. Each job is a shared value: a holder (a running job's task, the
// observer of a finished job) keeps it without a copy, and a change copies only the job it
// changes, and only while another holder shares it. A job's JSON is kept until the job changes,
// so that saving the list encodes again only what changed since the last save.

#include "Model/Job.hpp"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class JobList {
    struct Entry {
        std::shared_ptr<const Job> job;
        std::optional<std::string> json; // the job's JSON while the job is unchanged
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Job;
        using difference_type = std::ptrdiff_t;
        using pointer = const Job*;
        using reference = const Job&;

        const_iterator() = default;
        reference operator*() const { return *at_->job; }
        pointer operator->() const { return at_->job.get(); }
        reference operator[](difference_type n) const { return *at_[n].job; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return a.at_ - b.at_;
        }
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        friend class JobList;
        explicit const_iterator(std::vector<Entry>::const_iterator at) : at_(at) {}
        std::vector<Entry>::const_iterator at_;
    };
    using value_type = Job;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    JobList() = default;
    // Takes plain jobs in, each becoming a shared value of its own.
    JobList(std::vector<Job> jobs);
    JobList(std::initializer_list<Job> jobs);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const_iterator begin() const noexcept { return const_iterator(entries_.begin()); }
    const_iterator end() const noexcept { return const_iterator(entries_.end()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const Job& operator[](std::size_t index) const { return *entries_[index].job; }
    const Job& at(std::size_t index) const { return *entries_.at(index).job; }
    const Job& front() const { return *entries_.front().job; }
    const Job& back() const { return *entries_.back().job; }

    const Job* find(const Uuid& id) const;
    // The job as a value to keep; it does not change when the list does.
    std::shared_ptr<const Job> shared(const Uuid& id) const;
    // The job, to change in place: copied first while another holder shares it, its kept JSON
    // dropped. Null when no job has the id. Valid until the list changes again.
    Job* edit(const Uuid& id);
    Job& edit(std::size_t index);

    void push_back(Job job);
    // Moves the job at `index` of `other` to the end of this list, shared as it was.
    void takeFrom(JobList& other, std::size_t index);
    void clear() noexcept { entries_.clear(); }

    // The list's JSON, as json::encode writes a std::vector<Job>; jobs unchanged since the last
    // call are not encoded again.
    std::string encoded();

private:
    std::vector<Entry> entries_;
};

} // namespace ferrowin
