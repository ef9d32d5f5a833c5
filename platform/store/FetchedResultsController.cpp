/*
 * Runs a fetch request in a context and keeps its result as named sections, which the look-ups by
 * index path read directly. The first successful performFetch fills the sections and starts
 * observing the context; until then there are no results and no reports. From then on a relevant
 * change makes contextChanged rebuild the result in memory, without fetching again: it filters,
 * sorts and groups the shown objects together with the newly inserted or updated ones. It then
 * compares old and new positions and tells the delegate the differences, sections before objects.
 */
#include "store/FetchedResultsController.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/SequenceChecker.h"
#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PredicateNode.h"
#include "store/StoreError.h"

namespace store {

// Only stores its arguments: nothing is fetched or observed before performFetch.
FetchedResultsController::FetchedResultsController(FetchRequest request, std::shared_ptr<ManagedObjectContext> context,
                                                   std::optional<std::string> sectionNameKeyPath,
                                                   std::optional<std::string> cacheName)
    : m_request(std::move(request)), m_context(std::move(context)), m_sectionKeyPath(std::move(sectionNameKeyPath)),
      m_cacheName(std::move(cacheName)) {}

FetchedResultsController::~FetchedResultsController() {
    // Its context's reports run on that queue and are not waited for: gone
    // from another thread, a report under way there would read what this
    // frees.
    checkQueue();
    // The context's list calls no removed observer again, also not later in a
    // report under way: an observer that destroys this controller during a
    // report does not leave it to be called.
    m_observation.reset();
}

void FetchedResultsController::checkQueue() const {
    // A private queue's context keeps its queue to itself; the main queue's
    // is checked.
    if (m_context && m_context->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue)
        base::SequenceChecker("FetchedResultsController").check();
}

base::Result<void> FetchedResultsController::performFetch() {
    checkQueue();
    if (!m_context) return storeError(kErrorFetch, "The controller has no context.");
    FetchRequest all = m_request;
    // Limit and offset apply to the first fetch only, as a window is not kept up to date.
    auto rows = m_context->executeFetchRequest(all);
    // A failed fetch returns before anything is stored, so sections from an earlier success stay
    // and keep being updated.
    if (!rows) return rows.error();
    m_sections = group(*rows);
    m_fetched = true;
    // Registered once, however often performFetch runs; a second observation would report each
    // change twice.
    if (!m_observation)
        m_observation =
            m_context->observeObjectsDidChange([this](const ObjectsDidChangeNotification& note) { contextChanged(note); });
    return {};
}

// Turns the key path's value into the text that objects are grouped by. Without a key path every
// object gets the empty name, so a non-empty result is one section. Null gives the empty name too
// and shares its section with empty strings.
std::string FetchedResultsController::sectionName(ManagedObject* o) const {
    if (!m_sectionKeyPath) return {};
    Value v = o->valueForKeyPath(*m_sectionKeyPath);
    switch (v.kind()) {
    case Value::Kind::Null: return {};
    case Value::Kind::String: return v.asString();
    case Value::Kind::Bool: return v.asBool() ? "1" : "0";
    case Value::Kind::Int: return std::to_string(v.asInt());
    case Value::Kind::Double: {
        char b[40];
        // Seventeen significant digits keep different doubles apart as text, so 0.1 becomes
        // "0.10000000000000001". The longest such text has 24 characters and fits the buffer.
        std::snprintf(b, sizeof b, "%.17g", v.asDouble());
        return b;
    }
    default: return v.description();
    }
}

// Sections appear in the order their names are first met, and an object whose name was met before
// joins that earlier section even when others lie between. Sorted names A, B, A give section A
// with the first and third object, then B with the second. The map holds positions rather than
// pointers, because the vector may move its elements as it grows.
std::vector<SectionInfo> FetchedResultsController::group(const std::vector<ManagedObject*>& sorted) const {
    std::vector<SectionInfo> sections;
    std::map<std::string, std::size_t> index;
    for (auto* o : sorted) {
        std::string name = sectionName(o);
        auto it = index.find(name);
        if (it == index.end()) {
            it = index.emplace(name, sections.size()).first;
            sections.push_back(SectionInfo{name, {}});
        }
        sections[it->second].objects.push_back(o);
    }
    return sections;
}

std::vector<ManagedObject*> FetchedResultsController::fetchedObjects() const {
    std::vector<ManagedObject*> out;
    for (auto& s : m_sections) out.insert(out.end(), s.objects.begin(), s.objects.end());
    return out;
}

ManagedObject* FetchedResultsController::objectAtIndexPath(const IndexPath& ip) const {
    // The section is tested first, as the row test already indexes with it.
    if (ip.section >= m_sections.size() || ip.row >= m_sections[ip.section].objects.size()) return nullptr;
    return m_sections[ip.section].objects[ip.row];
}

// A linear search comparing pointers only; the object itself is never read.
std::optional<IndexPath> FetchedResultsController::indexPathForObject(const ManagedObject* object) const {
    for (std::size_t s = 0; s < m_sections.size(); ++s)
        for (std::size_t r = 0; r < m_sections[s].objects.size(); ++r)
            if (m_sections[s].objects[r] == object) return IndexPath{s, r};
    return std::nullopt;
}

void FetchedResultsController::contextChanged(const ObjectsDidChangeNotification& note) {
    checkQueue();
    if (!m_fetched) return;
    auto* model = m_context->model();
    const EntityDescription* entity = model ? model->entityNamed(m_request.entityName()) : nullptr;
    if (!entity) return;
    auto relevant = [&](ManagedObject* o) {
        return o && o->entity() && (m_request.includesSubentities() ? o->entity()->isKindOf(entity) : o->entity() == entity);
    };
    std::unordered_set<ManagedObject*> deleted, updated;
    for (auto* o : note.deleted) deleted.insert(o);
    for (auto* o : note.updated) if (relevant(o)) updated.insert(o);
    bool touches = false;
    for (auto* o : note.inserted) touches = touches || relevant(o);
    for (auto* o : note.deleted) touches = touches || relevant(o);
    touches = touches || !updated.empty();
    // Changes to other entities end here, before the costlier rebuild.
    if (!touches) return;

    std::unordered_map<ManagedObject*, IndexPath> oldPaths;
    std::vector<ManagedObject*> oldOrder;
    for (std::size_t s = 0; s < m_sections.size(); ++s)
        for (std::size_t r = 0; r < m_sections[s].objects.size(); ++r) {
            oldPaths[m_sections[s].objects[r]] = IndexPath{s, r};
            oldOrder.push_back(m_sections[s].objects[r]);
        }
    // Candidates: what was shown plus what was inserted or updated.
    std::vector<ManagedObject*> candidates = oldOrder;
    // Lets each object become a candidate once, even if it is already shown or listed as both
    // inserted and updated. Updated objects not shown so far are included because their new values
    // may now satisfy the predicate.
    std::unordered_set<ManagedObject*> seen(oldOrder.begin(), oldOrder.end());
    for (auto* o : note.inserted) if (relevant(o) && seen.insert(o).second) candidates.push_back(o);
    for (auto* o : note.updated) if (relevant(o) && seen.insert(o).second) candidates.push_back(o);
    const auto& predicate = m_request.predicate();
    std::vector<ManagedObject*> kept;
    for (auto* o : candidates) {
        // The look-up by pointer comes first, so an object listed as deleted is dropped without
        // being asked anything.
        if (deleted.count(o) || o->isDeleted() || !o->managedObjectContext()) continue;
        if (predicate && !predicate->evaluate(*o)) continue;
        kept.push_back(o);
    }
    const auto& sort = m_request.sortDescriptors();
    // Sort keys are read once per object, not at every comparison of the sort.
    std::vector<std::pair<ManagedObject*, std::vector<Value>>> keyed;
    for (auto* o : kept) {
        std::vector<Value> keys;
        for (auto& d : sort) keys.push_back(o->valueForKeyPath(d.key()));
        keyed.push_back({o, std::move(keys)});
    }
    std::unordered_map<ManagedObject*, std::size_t> oldRank;
    for (std::size_t i = 0; i < oldOrder.size(); ++i) oldRank[oldOrder[i]] = i;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        for (std::size_t i = 0; i < sort.size(); ++i) {
            const Value& x = a.second[i];
            const Value& y = b.second[i];
            int c = (x.kind() == Value::Kind::String && y.kind() == Value::Kind::String)
                        ? text::compareText(x.asString(), y.asString(), int(sort[i].comparison()))
                        : Value::compare(x, y);
            // Equal keys fall through to the next descriptor; returning true for them in either
            // direction would break the ordering the sort requires.
            if (c != 0) return sort[i].ascending() ? c < 0 : c > 0;
        }
        const ObjectID& ia = a.first->objectID();
        const ObjectID& ib = b.first->objectID();
        // Objects with equal sort keys are ordered by ID, saved ones before temporary ones. After
        // this test both IDs are of the same sort, so the lines below compare like with like.
        if (ia.isTemporaryID() != ib.isTemporaryID()) return !ia.isTemporaryID();
        if (ia.isTemporaryID()) return ia.record()->tempNumber < ib.record()->tempNumber;
        return ia.primaryKey() < ib.primaryKey();
    });
    std::vector<ManagedObject*> newOrder;
    for (auto& k : keyed) newOrder.push_back(k.first);
    auto newSections = group(newOrder);
    std::unordered_map<ManagedObject*, IndexPath> newPaths;
    for (std::size_t s = 0; s < newSections.size(); ++s)
        for (std::size_t r = 0; r < newSections[s].objects.size(); ++r) newPaths[newSections[s].objects[r]] = IndexPath{s, r};

    // Relative order of the objects present before and after, to tell a move
    // from a shift caused by others coming and going.
    std::vector<ManagedObject*> oldSurvivors, newSurvivors;
    for (auto* o : oldOrder) if (newPaths.count(o)) oldSurvivors.push_back(o);
    for (auto* o : newOrder) if (oldPaths.count(o)) newSurvivors.push_back(o);
    // Ranks count only objects present both before and after. If A, B, C loses A, B goes from row
    // 1 to row 0 but keeps rank 0, so it has not moved. If C is sorted to the front instead, its
    // rank goes from 2 to 0 and it has.
    std::unordered_map<ManagedObject*, std::size_t> oldSurvivorRank, newSurvivorRank;
    for (std::size_t i = 0; i < oldSurvivors.size(); ++i) oldSurvivorRank[oldSurvivors[i]] = i;
    for (std::size_t i = 0; i < newSurvivors.size(); ++i) newSurvivorRank[newSurvivors[i]] = i;

    struct ObjectChange {
        ManagedObject* object;
        std::optional<IndexPath> from, to;
        ResultsChangeType type;
    };
    std::vector<ObjectChange> changes;
    // Deletions are collected first, in old order; the other changes follow in new order.
    for (auto* o : oldOrder)
        if (!newPaths.count(o)) changes.push_back({o, oldPaths[o], std::nullopt, ResultsChangeType::Delete});
    for (auto* o : newOrder) {
        auto was = oldPaths.find(o);
        if (was == oldPaths.end()) {
            changes.push_back({o, std::nullopt, newPaths[o], ResultsChangeType::Insert});
            continue;
        }
        // Objects merely shifted by others are not reported.
        if (!updated.count(o)) continue;
        // Names are compared, not indexes, since a section's index changes when one before it
        // comes or goes. This needs m_sections to hold the old sections still.
        bool sectionChanged = m_sections[was->second.section].name != newSections[newPaths[o].section].name;
        bool moved = sectionChanged || oldSurvivorRank[o] != newSurvivorRank[o];
        changes.push_back({o, was->second, newPaths[o], moved ? ResultsChangeType::Move : ResultsChangeType::Update});
    }
    std::set<std::string> oldNames, newNames;
    for (auto& s : m_sections) oldNames.insert(s.name);
    for (auto& s : newSections) newNames.insert(s.name);
    bool sectionsChanged = oldNames != newNames;
    // Reached, for instance, when an updated object was not shown and still fails the predicate:
    // the delegate hears nothing.
    if (changes.empty() && !sectionsChanged) {
        m_sections = std::move(newSections);
        return;
    }
    // The old sections are kept for the deletion reports, while the controller already answers
    // with the new ones in every callback, the first included.
    auto oldSections = std::move(m_sections);
    m_sections = std::move(newSections);
    auto* d = m_delegate;
    if (!d) return;
    // Watches the controller's lifetime from a local, which stays readable after the controller is
    // destroyed. Expiry is tested before m_delegate, as that member is gone with the controller.
    const std::weak_ptr<int> alive = m_lifetime;
    // Each callback may end this controller or its delegate: nothing of
    // either is touched once it has.
    const auto gone = [&] { return alive.expired() || m_delegate != d; };
    d->controllerWillChangeContent(*this);
    if (gone()) return;
    // Deleted sections carry their old index, inserted ones their new index: going from A, B to B,
    // C reports A deleted at 0 and C inserted at 1.
    for (std::size_t i = 0; i < oldSections.size(); ++i)
        if (!newNames.count(oldSections[i].name)) {
            d->controllerDidChangeSection(*this, oldSections[i], i, ResultsChangeType::Delete);
            if (gone()) return;
        }
    for (std::size_t i = 0; i < m_sections.size(); ++i)
        if (!oldNames.count(m_sections[i].name)) {
            d->controllerDidChangeSection(*this, m_sections[i], i, ResultsChangeType::Insert);
            if (gone()) return;
        }
    for (auto& c : changes) {
        d->controllerDidChangeObject(*this, c.object, c.from, c.type, c.to);
        if (gone()) return;
    }
    d->controllerDidChangeContent(*this);
}

} // namespace store
