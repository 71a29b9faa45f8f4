/*
 * Gives C++ and QML the same fixed colours. In C++ a static function returns a const reference to
 * a colour that stays valid until static objects are destroyed at exit; the QML singleton's
 * getters call those functions, so a value is set in one place. Because a colour is made inside
 * its function on the first call, other static data and default member values may read it whatever
 * the order of initialisation, and two threads may make that first call at once. A new colour for
 * QML needs a declaration and a definition, then a property and a getter in the singleton.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace tessarine::design {

// The one palette every screen draws with. Each colour is created once, on first read, and the
// aliases are the very colour they name.
struct Palette {
    // The five inks run from darkest to lightest: red rises from 0.102 here to 0.541 in inkFaint.
    static const QColor& ink();
    static const QColor& inkSoft();
    static const QColor& inkMuted();
    static const QColor& inkSubtle();
    static const QColor& inkFaint();
    static const QColor& paper();
    // Lighter than paper, as paperSunken is darker: blue is 0.973 here, 0.949 in paper and 0.91 in
    // paperSunken.
    static const QColor& paperRaised();
    static const QColor& paperSunken();
    static const QColor& sand();
    static const QColor& sandDeep();
    static const QColor& hairline();
    static const QColor& hairlineStrong();
    static const QColor& mint();
    static const QColor& mintDeep();
    static const QColor& forest();
    static const QColor& forestTint();
    // Mint at a tenth of full opacity, the one colour here that is not opaque, so its look depends
    // on what lies under it.
    static const QColor& mintWash();
    static const QColor& positive();
    // Has the same numbers as forestTint but is a separate colour, so changing one leaves the
    // other as it was.
    static const QColor& positiveTint();
    static const QColor& amber();
    static const QColor& amberTint();
    static const QColor& danger();
    static const QColor& dangerTint();
    // Aliases.
    static const QColor& accent();
    static const QColor& success();
    static const QColor& link();
    static const QColor& neutral();
    // Both this and caution are amber, so the two cannot be told apart by colour; accent and link
    // share forest in the same way.
    static const QColor& warning();
    static const QColor& critical();
    static const QColor& caution();
};

// The palette for QML, under the name the views use: `Color.ink`, `Color.paperSunken`, ...
class PaletteSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Color)
    QML_SINGLETON
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor inkSoft READ inkSoft CONSTANT)
    Q_PROPERTY(QColor inkMuted READ inkMuted CONSTANT)
    Q_PROPERTY(QColor inkSubtle READ inkSubtle CONSTANT)
    Q_PROPERTY(QColor inkFaint READ inkFaint CONSTANT)
    Q_PROPERTY(QColor paper READ paper CONSTANT)
    Q_PROPERTY(QColor paperRaised READ paperRaised CONSTANT)
    Q_PROPERTY(QColor paperSunken READ paperSunken CONSTANT)
    Q_PROPERTY(QColor sand READ sand CONSTANT)
    Q_PROPERTY(QColor sandDeep READ sandDeep CONSTANT)
    Q_PROPERTY(QColor hairline READ hairline CONSTANT)
    Q_PROPERTY(QColor hairlineStrong READ hairlineStrong CONSTANT)
    Q_PROPERTY(QColor mint READ mint CONSTANT)
    Q_PROPERTY(QColor mintDeep READ mintDeep CONSTANT)
    Q_PROPERTY(QColor forest READ forest CONSTANT)
    Q_PROPERTY(QColor forestTint READ forestTint CONSTANT)
    Q_PROPERTY(QColor mintWash READ mintWash CONSTANT)
    Q_PROPERTY(QColor positive READ positive CONSTANT)
    Q_PROPERTY(QColor positiveTint READ positiveTint CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor amberTint READ amberTint CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor dangerTint READ dangerTint CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor link READ link CONSTANT)
    Q_PROPERTY(QColor neutral READ neutral CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor critical READ critical CONSTANT)
    Q_PROPERTY(QColor caution READ caution CONSTANT)

public:
    // The getters return copies, so QML cannot change the shared colour. The Palette:: prefix is
    // needed: a plain ink() here would name this getter itself and recurse without end. As the
    // properties are CONSTANT and have no change signal, a binding would not notice a colour that
    // changed at run time.
    QColor ink() const { return Palette::ink(); }
    QColor inkSoft() const { return Palette::inkSoft(); }
    QColor inkMuted() const { return Palette::inkMuted(); }
    QColor inkSubtle() const { return Palette::inkSubtle(); }
    QColor inkFaint() const { return Palette::inkFaint(); }
    QColor paper() const { return Palette::paper(); }
    QColor paperRaised() const { return Palette::paperRaised(); }
    QColor paperSunken() const { return Palette::paperSunken(); }
    QColor sand() const { return Palette::sand(); }
    QColor sandDeep() const { return Palette::sandDeep(); }
    QColor hairline() const { return Palette::hairline(); }
    QColor hairlineStrong() const { return Palette::hairlineStrong(); }
    QColor mint() const { return Palette::mint(); }
    QColor mintDeep() const { return Palette::mintDeep(); }
    QColor forest() const { return Palette::forest(); }
    QColor forestTint() const { return Palette::forestTint(); }
    QColor mintWash() const { return Palette::mintWash(); }
    QColor positive() const { return Palette::positive(); }
    QColor positiveTint() const { return Palette::positiveTint(); }
    QColor amber() const { return Palette::amber(); }
    QColor amberTint() const { return Palette::amberTint(); }
    QColor danger() const { return Palette::danger(); }
    QColor dangerTint() const { return Palette::dangerTint(); }
    QColor accent() const { return Palette::accent(); }
    QColor success() const { return Palette::success(); }
    QColor link() const { return Palette::link(); }
    QColor neutral() const { return Palette::neutral(); }
    QColor warning() const { return Palette::warning(); }
    QColor critical() const { return Palette::critical(); }
    QColor caution() const { return Palette::caution(); }
    using QObject::QObject;
};

}  // namespace tessarine::design
