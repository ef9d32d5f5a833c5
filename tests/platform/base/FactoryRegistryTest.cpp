/*
 * Checks a registry that maps names to factories, held per type and tag and reached through static
 * calls.
 */
#include <gtest/gtest.h>

#include "base/FactoryRegistry.h"

namespace {

struct Shape {
    virtual ~Shape() = default;
    virtual std::string name() const = 0;
};
struct Square : Shape {
    std::string name() const override { return "square"; }
};
// Never instantiated; it only makes OtherShapes a distinct registry type.
struct OtherTag {};

using Shapes = base::FactoryRegistry<Shape>;
using OtherShapes = base::FactoryRegistry<Shape, OtherTag>;

TEST(FactoryRegistry, MakesRegisteredClassesAndNothingForUnknownOrRemovedNames) {
    // The registry outlives a single test, so each one starts by emptying it.
    Shapes::clear();
    Shapes::registerFactory("Square", [] { return std::make_shared<Square>(); });
    auto made = Shapes::make("Square");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), "square");
    EXPECT_NE(Shapes::make("Square"), made); // a new object each time
    EXPECT_FALSE(Shapes::make("Circle"));
    EXPECT_FALSE(OtherShapes::isRegistered("Square")); // tags keep registries apart

    // Registering null removes the entry, so make returns nothing instead of calling an empty
    // function.
    Shapes::registerFactory("Square", nullptr);
    EXPECT_FALSE(Shapes::make("Square"));
}

TEST(FactoryRegistry, AFactoryMayUseTheRegistry) {
    Shapes::clear();
    Shapes::registerFactory("Square", [] { return std::make_shared<Square>(); });
    // Calls make from inside make, which would hang if a non-recursive lock were held while the
    // factory runs.
    Shapes::registerFactory("Alias", [] { return Shapes::make("Square"); });
    ASSERT_TRUE(Shapes::make("Alias"));
}

} // namespace
