// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavPush/instrumentrow.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QVector>

namespace TavPush {

// The instruments of the window, one row each: those the user gave (remembered between runs) and
// those found on the local link, one row for an instrument that is both; each with its identity,
// whether it is checked for the next push, and how its last push went. The widgets only show it.
class InstrumentModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { HostColumn, IdentityColumn, ProgressColumn, OutcomeColumn, ColumnCount };
    enum Role {
        // ProgressColumn: the bar's share, from 0 to 1, or -1 where there is no bar.
        FractionRole = Qt::UserRole + 1,
        // ProgressColumn and OutcomeColumn: the cell's second line, which may be empty.
        DetailRole,
        // OutcomeColumn: the cell's first line, drawn in bold: the final status, or what ended the
        // push when there is none. With the DetailRole below it, the outcome in the words of
        // tavSend --help, which the DisplayRole holds whole.
        HeadlineRole,
    };

    explicit InstrumentModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    const InstrumentRow &instrument(int row) const { return m_rows.at(row); }
    // The row of the host, a name compared without case; -1 where there is none.
    int rowOfHost(const QString &host) const;

    // The user gives an instrument: a new row, checked and remembered, or the row that has the
    // host already. -1 for a host that is empty.
    int addInstrument(const QString &host, const Tav::Push::IdentityChoice &identity);
    // Many at once, as addInstrument adds each, in one insertion: the rows of the hosts.
    QList<int> addInstruments(const QStringList &hosts, const Tav::Push::IdentityChoice &identity);
    // A row as the settings kept it.
    void restore(const InstrumentRow &row);
    void removeInstruments(QList<int> rows);
    void setIdentity(int row, const Tav::Push::IdentityChoice &identity);
    void setChecked(int row, bool checked);
    QList<int> checkedRows() const;
    QList<int> failedRows() const;
    // The rows kept between runs, in their order.
    QList<InstrumentRow> rememberedRows() const;

    // A package file names the instrument for every row: shown in place of each row's own.
    // A null text: the package is built, for each row's own identity.
    void setPackageInstrument(const QString &field);
    bool packageNamesInstrument() const { return !m_packageInstrument.isNull(); }

    // The instruments the browser reports: a row of its own, unchecked, or the row of that host
    // or address marked as found. A found row that nobody gave goes when the instrument goes.
    void instrumentFound(const Tav::Push::FoundInstrument &instrument);
    void instrumentGone(const Tav::Push::FoundInstrument &instrument);

    // The outcomes shown are of an earlier push, or of another package: marked as such, and no
    // longer failures to push again to.
    void markOutcomesEarlier();

    // A push: the rows given wait for their turn, then follow the fleet's signals. While it runs
    // nothing else changes the rows, and no row goes.
    void pushBegins(const QList<int> &rows);
    void hostStarted(int row);
    void hostStatus(int row, const QString &text);
    void hostProgress(int row, const Tav::Push::HostProgress &progress);
    void hostFinished(int row, const Tav::Push::HostResult &result, double seconds);
    void pushEnds();
    bool isPushing() const { return m_pushing; }
    // The rows of instruments announcing themselves now.
    int foundCount() const;

    // The longest second line a bar has, for the column's width.
    static QString widestProgressDetail();

signals:
    // What the settings keep changed.
    void rememberedChanged();
    // Checks, identities or rows changed: whether a push can begin may have changed.
    void choiceChanged();

private:
    QVariant hostData(const InstrumentRow &row, int role) const;
    QVariant identityData(const InstrumentRow &row, int role) const;
    QVariant progressData(const InstrumentRow &row, int role) const;
    QVariant outcomeData(const InstrumentRow &row, int role) const;
    int rowOfFound(const Tav::Push::FoundInstrument &instrument) const;
    void rowChanged(int row);
    void showProgress();
    void removeGone();

    static constexpr int ProgressShownEveryMs = 100;

    QVector<InstrumentRow> m_rows;
    // The rows whose bar changed since it was last drawn.
    QSet<int> m_progressed;
    QTimer m_progressShown;
    QString m_packageInstrument;
    bool m_pushing = false;
};

} // namespace TavPush
