// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/instrumentmodel.h"

#include "lib/tavconstants.h"
#include "push/visibletext.h"
#include "tools/tavPush/outcomewords.h"
#include "tools/tavPush/sizetext.h"
#include "tools/tavPush/statusicons.h"

#include <QBrush>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QMap>
#include <QPalette>

#include <algorithm>

namespace TavPush {

using Tav::Push::FoundInstrument;
using Tav::Push::IdentityChoice;
using Phase = InstrumentRow::Phase;

namespace {

// The theme's text colour at 60% opacity, used for secondary entries such as earlier outcomes and
// package-named identities.
QColor mutedText()
{
    QColor colour = QGuiApplication::palette().color(QPalette::Text);
    colour.setAlphaF(0.6);
    return colour;
}

// Fixed dark red for problems, the same value as the identity editor's preview uses.
const QColor ProblemText(0xb7, 0x1c, 0x1c);

// A middle dot: beyond Latin-1's one byte, so never through QLatin1String.
const QString ProgressSeparator = QStringLiteral(" \u00b7 ");

} // namespace

// A single-shot timer that gathers progress repaints. hostProgress starts it, and showProgress
// redraws the rows collected meanwhile.
InstrumentModel::InstrumentModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    m_progressShown.setSingleShot(true);
    m_progressShown.setInterval(ProgressShownEveryMs);
    connect(&m_progressShown, &QTimer::timeout, this, &InstrumentModel::showProgress);
}

int InstrumentModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : m_rows.size();
}

int InstrumentModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant InstrumentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case HostColumn:
        return tr("Instrument");
    case IdentityColumn:
        return tr("Identity");
    case ProgressColumn:
        return tr("Progress");
    case OutcomeColumn:
        return tr("Outcome");
    }
    return QVariant();
}

// The checkbox exists only in the host column and only while no push runs, so the set of pushed
// rows cannot change mid-push.
Qt::ItemFlags InstrumentModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == HostColumn && !m_pushing)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant InstrumentModel::data(const QModelIndex &index, int role) const
{
    // Indices beyond the rows give no data.
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const InstrumentRow &row = m_rows.at(index.row());
    switch (index.column()) {
    case HostColumn:
        return hostData(row, role);
    case IdentityColumn:
        return identityData(row, role);
    case ProgressColumn:
        return progressData(row, role);
    case OutcomeColumn:
        return outcomeData(row, role);
    }
    return QVariant();
}

QVariant InstrumentModel::hostData(const InstrumentRow &row, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return row.host;
    case Qt::CheckStateRole:
        return row.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        // Found rows get an icon; rows that are only remembered get none.
        return row.found ? statusIcon(StatusIcon::Found) : QVariant();
    case Qt::AccessibleTextRole:
        return row.found ? tr("%1, found on the network").arg(row.host) : row.host;
    case Qt::ToolTipRole: {
        if (!row.found)
            return tr("Given by you, remembered for the next time");
        QStringList addresses;
        for (const QHostAddress &address : row.announcement.addresses)
            addresses.append(address.toString());
        // The announced name goes through escapedText, so any control characters in it are made
        // visible in the tip.
        QString tip = tr("Found on the network: %1 at %2")
                              .arg(Tav::Push::escapedText(row.announcement.name),
                                   addresses.isEmpty() ? tr("(no address)")
                                                       : addresses.join(QLatin1String(", ")));
        // The tip warns when the announced port differs, since the push always goes to
        // Tav::UploadPort whatever is announced.
        if (row.announcement.port != Tav::UploadPort)
            tip += QLatin1Char('\n')
                    + tr("It announces port %1; a push goes to port %2.")
                              .arg(row.announcement.port)
                              .arg(Tav::UploadPort);
        return tip;
    }
    }
    return QVariant();
}

QVariant InstrumentModel::identityData(const InstrumentRow &row, int role) const
{
    // When the package file names the instrument, every row shows that one field, muted, whatever
    // its own identity.
    if (packageNamesInstrument()) {
        switch (role) {
        case Qt::DisplayRole:
            return Tav::Push::visibleText(m_packageInstrument);
        case Qt::ToolTipRole:
            return tr("The package file names this instrument; it is sent as it is");
        case Qt::ForegroundRole:
            return QBrush(mutedText());
        }
        return QVariant();
    }
    // No identity yet: an italic, muted prompt stands in for the field.
    if (!row.hasIdentity()) {
        switch (role) {
        case Qt::DisplayRole:
            return tr("no identity yet");
        case Qt::ToolTipRole:
            return tr("Select the row and give its identity below");
        case Qt::ForegroundRole:
            return QBrush(mutedText());
        case Qt::FontRole: {
            QFont font;
            font.setItalic(true);
            return font;
        }
        }
        return QVariant();
    }
    // An announced identity gets its own display and tooltip. Other roles fall through to the
    // switch below, so it still turns red on a problem.
    if (row.identityAnnounced) {
        switch (role) {
        case Qt::DisplayRole:
            return tr("%1, announced").arg(Tav::Push::visibleText(row.field));
        case Qt::ToolTipRole:
            return tr("The identity the instrument announces; its own check still decides");
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        // A problem replaces the identity in the display.
        if (!row.identityProblem.isEmpty())
            return row.identityProblem;
        if (row.identity.form == IdentityChoice::Form::File)
            return tr("%1 from %2")
                    .arg(Tav::Push::visibleText(row.field),
                         QFileInfo(row.identity.text).fileName());
        return Tav::Push::visibleText(row.field);
    case Qt::ToolTipRole:
        switch (row.identity.form) {
        case IdentityChoice::Form::Line:
            return tr("The identity with the line feed its file's first line ends with");
        case IdentityChoice::Form::Exact:
            return tr("Exactly this text, nothing added");
        case IdentityChoice::Form::File:
            return tr("The first line of %1, as the service reads it").arg(row.identity.text);
        case IdentityChoice::Form::None:
            break;
        }
        break;
    case Qt::ForegroundRole:
        if (!row.identityProblem.isEmpty())
            return QBrush(ProblemText);
        break;
    }
    return QVariant();
}

QVariant InstrumentModel::progressData(const InstrumentRow &row, int role) const
{
    // Only started or finished rows have a bar. Waiting and idle rows have none.
    const bool hasBar = row.phase == Phase::Started || row.phase == Phase::Finished;
    const Tav::Push::HostProgress &p = row.progress;
    switch (role) {
    case FractionRole:
        // -1 means no bar. A finished row that sent no bytes shows none, while a started row shows
        // its bar from zero.
        return hasBar && (p.bytesSent > 0 || row.phase == Phase::Started) ? p.fraction : -1.0;
    case DetailRole: {
        // The detail needs bytes the instrument has taken. With none, even a running bar has no
        // text beside it.
        if (!hasBar || p.bytesTaken == 0)
            return QString();
        // Seconds are shown to one decimal in the locale's notation; for example, 12.34 gives
        // 12.3.
        if (row.phase == Phase::Finished)
            return tr("%1 taken in %2 s")
                    .arg(sizeText(p.bytesTaken))
                    .arg(QLocale().toString(row.seconds, 'f', 1));
        QString text = tr("%1 taken").arg(sizeText(p.bytesTaken));
        // The rate is shown only while sending with a known positive rate. The time left is shown
        // only when secondsLeft() is not negative.
        if (p.sending && p.bytesPerSecond > 0)
            text += ProgressSeparator + tr("%1/s").arg(sizeText(qint64(p.bytesPerSecond)));
        if (p.secondsLeft() >= 0)
            text += ProgressSeparator + tr("%1 left").arg(durationText(p.secondsLeft()));
        return text;
    }
    case Qt::DisplayRole: {
        // The display text reuses FractionRole and DetailRole, so it is empty exactly when there
        // is no bar.
        if (progressData(row, FractionRole).toDouble() < 0)
            return QString();
        // The int cast truncates: a fraction of 0.427 shows 42%, and 0.999 shows 99%.
        const QString percent = tr("%1%").arg(int(p.fraction * 100.0));
        const QString detail = progressData(row, DetailRole).toString();
        return detail.isEmpty() ? percent : percent + QLatin1String(", ") + detail;
    }
    }
    return QVariant();
}

QVariant InstrumentModel::outcomeData(const InstrumentRow &row, int role) const
{
    // The window's own words for the engine's outcome: what happened, then what to do.
    const OutcomeWords words = outcomeWords(row.result);
    switch (role) {
    case Qt::DecorationRole:
        switch (row.phase) {
        case Phase::Idle:
            return QVariant();
        case Phase::Waiting:
            return statusIcon(StatusIcon::Waiting);
        case Phase::Started:
            return statusIcon(StatusIcon::Running);
        case Phase::Finished:
            // A cancel is shown as such, whatever the result says about tookIt.
            if (row.cancelled)
                return statusIcon(StatusIcon::Cancelled);
            return statusIcon(row.result.tookIt() ? StatusIcon::Ok : StatusIcon::Failed);
        }
        return QVariant();
    case Qt::DisplayRole:
    case HeadlineRole:
        switch (row.phase) {
        case Phase::Idle:
            // Idle rows show the checks made before a push, joined with "; ". The headline gives
            // only the short form.
            if (row.verdicts.isEmpty())
                return QString();
            return role == HeadlineRole
                    ? tr("Check before pushing")
                    : tr("Check before pushing: %1").arg(row.verdicts.join(QLatin1String("; ")));
        case Phase::Waiting:
            // Its name is looked up before its turn can come.
            return row.progress.phase == Tav::Push::HostPhase::LookingUp
                    ? tr("Looking up its name\u2026")
                    : tr("Waiting for its turn");
        case Phase::Started:
            return row.status.isEmpty() ? tr("Connecting\u2026") : row.status;
        // The headline role, and a cancelled row, show only the headline. Other finished rows show
        // words.line().
        case Phase::Finished:
            // Cancelled is said once; what it leaves is the detail.
            return Tav::Push::escapedText(role == HeadlineRole || row.cancelled ? words.headline
                                                                                : words.line());
        }
        return QVariant();
    case DetailRole: {
        if (row.phase == Phase::Idle)
            return row.verdicts.join(QLatin1String("; "));
        if (row.phase != Phase::Finished)
            return QString();
        const QString detail = Tav::Push::escapedText(words.advice);
        // The outcome of a push that left this row out says so in its detail.
        if (!row.earlier)
            return detail;
        return detail.isEmpty() ? tr("of an earlier push")
                                : tr("of an earlier push: %1").arg(detail);
    }
    case Qt::ForegroundRole:
        if (row.earlier)
            return QBrush(mutedText());
        // Idle rows with verdicts are shown in red, since those checks block or warn before the
        // next push.
        if (row.phase == Phase::Idle && !row.verdicts.isEmpty())
            return QBrush(ProblemText);
        break;
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: {
        // Tooltip and accessible text start from the display text. A cancelled row then adds the
        // advice its display left out.
        QString text = outcomeData(row, Qt::DisplayRole).toString();
        if (row.phase == Phase::Finished && row.cancelled)
            text += QLatin1Char('\n') + Tav::Push::escapedText(words.advice);
        if (row.earlier)
            text = tr("Earlier push: %1").arg(text);
        // Verdicts are appended only for non-idle rows, since an idle row's display text already
        // holds them.
        if (row.phase != Phase::Idle && !row.verdicts.isEmpty())
            text += QLatin1Char('\n')
                    + tr("Before the next push: %1").arg(row.verdicts.join(QLatin1String("; ")));
        return text;
    }
    }
    return QVariant();
}

bool InstrumentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the host column's check state can be set, and not during a push, matching flags().
    if (!index.isValid() || index.column() != HostColumn || role != Qt::CheckStateRole || m_pushing)
        return false;
    // Returns true even when setChecked finds nothing to change.
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

// A linear search ignoring case that returns the first match, or -1.
int InstrumentModel::rowOfHost(const QString &host) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).host.compare(host, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Gives -1 when the host is blank after trimming or a push is running.
int InstrumentModel::addInstrument(const QString &host, const IdentityChoice &identity)
{
    const QList<int> rows = addInstruments({ host }, identity);
    return rows.isEmpty() ? -1 : rows.first();
}

// Hosts are trimmed and blank ones skipped. One returned index is given for each other host, in
// order, repeating on duplicates. For example, {"a", "A", "b"} on an empty model returns [0, 0, 1]
// and inserts two rows. Nothing happens during a push.
QList<int> InstrumentModel::addInstruments(const QStringList &hosts, const IdentityChoice &identity)
{
    QList<int> rows;
    if (m_pushing)
        return rows;
    // A row for each name, without case; looked up once each, not by a walk of every row.
    QHash<QString, int> rowOf;
    for (int i = 0; i < m_rows.size(); ++i)
        rowOf.insert(m_rows.at(i).host.toCaseFolded(), i);
    QVector<InstrumentRow> added;
    for (const QString &given : hosts) {
        const QString host = given.trimmed();
        if (host.isEmpty())
            continue;
        // A host already listed, ignoring case, is checked and remembered again. It takes the
        // given identity only if it has none, so an existing identity is not overwritten.
        const auto existing = rowOf.constFind(host.toCaseFolded());
        if (existing != rowOf.cend()) {
            const int at = existing.value();
            // An index of a host added earlier in this same call points into `added`, not m_rows.
            // That duplicate is reported, not updated.
            if (at < m_rows.size()) {
                InstrumentRow &row = m_rows[at];
                row.remembered = true;
                row.checked = true;
                if (!row.hasIdentity())
                    row.setIdentity(identity);
                rowChanged(at);
            }
            rows.append(at);
            continue;
        }
        InstrumentRow row;
        row.host = host;
        row.setIdentity(identity);
        row.checked = true;
        row.remembered = true;
        // The index the row will have once `added` is appended, so later duplicates in `hosts`
        // find it.
        rowOf.insert(host.toCaseFolded(), m_rows.size() + added.size());
        rows.append(m_rows.size() + added.size());
        added.append(row);
    }
    if (!added.isEmpty()) {
        // All new rows go in with one insert, after the existing ones.
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + added.size() - 1);
        m_rows += added;
        endInsertRows();
    }
    // Emitted when at least one host was not blank, even if every one was already listed.
    if (!rows.isEmpty()) {
        emit rememberedChanged();
        emit choiceChanged();
    }
    return rows;
}

// Skipped when the host is blank or already listed. It keeps the saved checked state and identity,
// and marks the row remembered. Only choiceChanged is emitted.
void InstrumentModel::restore(const InstrumentRow &row)
{
    if (row.host.trimmed().isEmpty() || rowOfHost(row.host) >= 0)
        return;
    InstrumentRow restored;
    restored.host = row.host.trimmed();
    restored.setIdentity(row.identity);
    restored.checked = row.checked;
    restored.remembered = true;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(restored);
    endInsertRows();
    emit choiceChanged();
}

void InstrumentModel::removeInstruments(QList<int> rows)
{
    if (m_pushing)
        return;
    // Sorted in descending order and deduplicated, so removing a row never shifts the index of one
    // still to be removed. For example, [1, 3, 1] becomes [3, 1].
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : qAsConst(rows)) {
        if (row < 0 || row >= m_rows.size())
            continue;
        // A found instrument stays listed while it announces itself, but is no longer kept.
        if (m_rows.at(row).found) {
            m_rows[row].remembered = false;
            m_rows[row].checked = false;
            rowChanged(row);
            continue;
        }
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
    }
    // Emitted even when every index was out of range.
    emit rememberedChanged();
    emit choiceChanged();
}

void InstrumentModel::setIdentity(int row, const IdentityChoice &identity)
{
    if (m_pushing || row < 0 || row >= m_rows.size())
        return;
    m_rows[row].setIdentity(identity);
    // An identity given here replaces an announced one. With the flag cleared, later announcements
    // no longer overwrite it (see instrumentFound).
    m_rows[row].identityAnnounced = false;
    // A row with an identity is kept; clearing the identity does not unmark it.
    if (m_rows.at(row).hasIdentity())
        m_rows[row].remembered = true;
    rowChanged(row);
    emit rememberedChanged();
    emit choiceChanged();
}

void InstrumentModel::setChecked(int row, bool checked)
{
    // Also returns when nothing would change, so no signal is sent.
    if (m_pushing || row < 0 || row >= m_rows.size() || m_rows.at(row).checked == checked)
        return;
    m_rows[row].checked = checked;
    rowChanged(row);
    // rememberedChanged is emitted only for rows that are kept, since others are not saved.
    if (m_rows.at(row).remembered)
        emit rememberedChanged();
    emit choiceChanged();
}

QList<int> InstrumentModel::checkedRows() const
{
    QList<int> rows;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).checked)
            rows.append(i);
    }
    return rows;
}

QList<int> InstrumentModel::failedRows() const
{
    QList<int> rows;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).hasFailed())
            rows.append(i);
    }
    return rows;
}

QList<InstrumentRow> InstrumentModel::rememberedRows() const
{
    QList<InstrumentRow> rows;
    for (const InstrumentRow &row : m_rows) {
        if (row.remembered)
            rows.append(row);
    }
    return rows;
}

void InstrumentModel::setPackageInstrument(const QString &field)
{
    // Text and nullness are both compared, because null and empty differ here: null means the
    // package names no instrument.
    if (m_packageInstrument == field && m_packageInstrument.isNull() == field.isNull())
        return;
    m_packageInstrument = field;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, IdentityColumn), index(m_rows.size() - 1, IdentityColumn));
    emit choiceChanged();
}

// Matches by announced host name first, then by each address in its text form. The first hit wins.
int InstrumentModel::rowOfFound(const FoundInstrument &instrument) const
{
    const int byName = rowOfHost(instrument.hostName);
    if (byName >= 0)
        return byName;
    for (const QHostAddress &address : instrument.addresses) {
        const int byAddress = rowOfHost(address.toString());
        if (byAddress >= 0)
            return byAddress;
    }
    return -1;
}

void InstrumentModel::instrumentFound(const FoundInstrument &instrument)
{
    // An announcement without a host name is ignored.
    if (instrument.hostName.isEmpty())
        return;
    int row = rowOfFound(instrument);
    // A newly found row starts unchecked, without identity and not remembered, so removeGone drops
    // it when it goes.
    if (row < 0) {
        // Checked only when the user says so: the network may hold instruments of others.
        InstrumentRow found;
        found.host = instrument.hostName;
        row = m_rows.size();
        beginInsertRows(QModelIndex(), row, row);
        m_rows.append(found);
        endInsertRows();
    }
    InstrumentRow &listed = m_rows[row];
    listed.found = true;
    listed.announcement = instrument;
    // The identity it announces fills a row that has none; one the technician gave stays, and
    // the verdict before the push says where the two differ.
    const IdentityChoice announced = InstrumentRow::announcedIdentity(instrument);
    // Identities stay as they are during a push. Otherwise an announced identity fills a row that
    // has none or replaces the previous announced one, never one the user gave.
    if (!m_pushing && announced.form != IdentityChoice::Form::None
        && (!listed.hasIdentity() || listed.identityAnnounced)) {
        listed.setIdentity(announced);
        listed.identityAnnounced = true;
    }
    rowChanged(row);
    emit choiceChanged();
}

void InstrumentModel::instrumentGone(const FoundInstrument &instrument)
{
    const int row = rowOfFound(instrument);
    if (row < 0 || !m_rows.at(row).found)
        return;
    m_rows[row].found = false;
    rowChanged(row);
    // Once a row is no longer found, it is removed if it is not remembered. During a push,
    // removeGone waits and pushEnds runs it.
    removeGone();
}

void InstrumentModel::removeGone()
{
    if (m_pushing)
        return;
    // Runs backwards, so each removal shifts only rows already visited.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (!m_rows.at(i).found && !m_rows.at(i).remembered) {
            beginRemoveRows(QModelIndex(), i, i);
            m_rows.remove(i);
            endRemoveRows();
        }
    }
    emit choiceChanged();
}

void InstrumentModel::markOutcomesEarlier()
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // Each finished row is marked once; a row already marked earlier is left as it is.
        if (m_rows.at(i).phase == Phase::Finished && !m_rows.at(i).earlier) {
            m_rows[i].earlier = true;
            rowChanged(i);
        }
    }
}

// Every index in `rows` must be valid, since m_rows[i] is used unchecked. m_pushing blocks the
// editing methods until pushEnds.
void InstrumentModel::pushBegins(const QList<int> &rows)
{
    // What the rows left out show is not of this push.
    markOutcomesEarlier();
    // Outcomes of rows left out of this push are marked earlier, then the pushed rows are reset to
    // Waiting.
    m_pushing = true;
    for (const int i : rows) {
        InstrumentRow &row = m_rows[i];
        row.phase = Phase::Waiting;
        row.progress = Tav::Push::HostProgress();
        row.status.clear();
        row.result = Tav::Push::HostResult();
        row.cancelled = false;
        row.seconds = 0;
        row.earlier = false;
        // Pushed to: kept for the next time.
        row.remembered = true;
    }
    // The whole table is refreshed, since every pushed row and every earlier mark changed.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, ColumnCount - 1));
    emit rememberedChanged();
}

void InstrumentModel::hostStarted(int row)
{
    m_rows[row].phase = Phase::Started;
    rowChanged(row);
}

void InstrumentModel::hostStatus(int row, const QString &text)
{
    // The status is escaped, so control characters in it show visibly.
    m_rows[row].status = Tav::Push::escapedText(text);
    emit dataChanged(index(row, OutcomeColumn), index(row, OutcomeColumn));
}

void InstrumentModel::hostProgress(int row, const Tav::Push::HostProgress &progress)
{
    // The host phase is compared before the progress is replaced, to tell whether a waiting row's
    // outcome text must change now.
    const bool phaseChanged = m_rows.at(row).progress.phase != progress.phase;
    m_rows[row].progress = progress;
    // The outcome column says where a host that has not started is: at once, not with the bars.
    if (phaseChanged && m_rows.at(row).phase == Phase::Waiting)
        emit dataChanged(index(row, OutcomeColumn), index(row, OutcomeColumn));
    // The engine reports each piece sent; the bars are redrawn a few times a second, so that
    // painting never competes with the sockets for the event loop.
    m_progressed.insert(row);
    // Started only when idle and never restarted by later reports. Repaints therefore come at most
    // once per ProgressShownEveryMs, whatever the number of reports.
    if (!m_progressShown.isActive())
        m_progressShown.start();
}

void InstrumentModel::showProgress()
{
    // Each row reported since the last tick is redrawn once, and indices beyond the table are
    // skipped.
    for (const int row : qAsConst(m_progressed)) {
        if (row < m_rows.size())
            emit dataChanged(index(row, ProgressColumn), index(row, ProgressColumn));
    }
    m_progressed.clear();
}

void InstrumentModel::hostFinished(int row, const Tav::Push::HostResult &result, double seconds)
{
    InstrumentRow &finished = m_rows[row];
    finished.phase = Phase::Finished;
    finished.result = result;
    // The cancelled state comes from the outcome alone.
    finished.cancelled = result.outcome == Tav::Push::Outcome::Cancelled;
    finished.seconds = seconds;
    rowChanged(row);
}

void InstrumentModel::pushEnds()
{
    // The host column is refreshed so its checkboxes return, and rows that went while pushing are
    // removed now.
    m_pushing = false;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, HostColumn), index(m_rows.size() - 1, HostColumn));
    removeGone();
}

void InstrumentModel::setVerdicts(const QMap<int, QStringList> &verdicts)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // A row missing from the map gets an empty list, clearing its old verdicts. Only rows
        // whose list changed are redrawn.
        const QStringList now = verdicts.value(i);
        if (m_rows.at(i).verdicts != now) {
            m_rows[i].verdicts = now;
            rowChanged(i);
        }
    }
}

// Indices, in order, of the rows that have at least one verdict.
QList<int> InstrumentModel::rowsWithVerdicts() const
{
    QList<int> rows;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!m_rows.at(i).verdicts.isEmpty())
            rows.append(i);
    }
    return rows;
}

int InstrumentModel::foundCount() const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                             [](const InstrumentRow &row) { return row.found; }));
}

// A sample detail built as progressData builds it, with large figures: a size just under 1024 MiB
// for both amount and rate, and 59 min 59 s left.
QString InstrumentModel::widestProgressDetail()
{
    const QString size = sizeText(qint64(1023.9 * 1024 * 1024));
    return tr("%1 taken").arg(size) + ProgressSeparator + tr("%1/s").arg(size) + ProgressSeparator
            + tr("%1 left").arg(durationText(59 * 60 + 59));
}

// Redraws every column of one row.
void InstrumentModel::rowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

} // namespace TavPush
