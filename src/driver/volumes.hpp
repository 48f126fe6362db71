// The volumes of a run's steps as the CSV tables and the page show them: the
// step's volumes and the running totals from the first step, with the notes
// that say why columns stay empty.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "budget/figures.hpp"
#include "budget/volumes.hpp"
#include "budget/workers.hpp"
#include "input/scan.hpp"
#include "textio/diagnostics.hpp"

namespace keduza::driver {

// The volumes of the CSV tables and the page: every step from the first adds to
// the running totals, the steps not chosen too (find_steps walked them for this).
class Volumes {
 public:
  // `every_step`: the walk kept every step, so the totals can count them all.
  // `notes`: the CSV columns left empty are told (the page says so itself).
  Volumes(bool wanted, bool notes, bool every_step)
      : wanted_(wanted), notes_(notes), every_step_(every_step), told_(!notes) {}
  // Adds a step (`whole`: every record of it read); the volumes of the CSV
  // rows of `now` (0 or 1, as the tables), or null.
  const budget::StepVolumes* add(const budget::StepFigures& figures, const input::StepRecords& step,
                                 bool whole, std::size_t now, const budget::Workers& workers,
                                 textio::Diagnostics& diag) {
    if (!wanted_) return nullptr;
    if (!whole && !step.chosen) {
      // Not told as a fault: the step was not asked for; only the totals need it.
      run_.lose_totals();
      if (notes_)
        diag.note(
            textio::NoteKind::volumes_left_empty,
            "A RECORD OF PERIOD " + std::to_string(step.when.step.period) + " STEP " +
                std::to_string(step.when.step.step) +
                " (A STEP NOT CHOSEN) CANNOT BE READ: THE CSV COLUMNS OF THE TOTALS OF VOLUMES "
                "ARE LEFT EMPTY FROM THEN ON");
      return nullptr;
    }
    // Steps left out unread (the walk keeps them only in a file whose first
    // record has a length) leave the totals unknown.
    if (!every_step_) run_.lose_totals();
    if (!told_ && (!step.step_length || !every_step_)) {
      told_ = true;
      if (n_ == 0 && !step.step_length) {
        diag.note(textio::NoteKind::volumes_left_empty,
                  "THE BUDGET FILE RECORDS NO STEP LENGTHS (ITS RECORDS ARE NOT COMPACT): THE CSV "
                  "COLUMNS OF VOLUMES AND THEIR TOTALS ARE LEFT EMPTY");
      } else if (!every_step_) {
        diag.note(
            textio::NoteKind::volumes_left_empty,
            "THE FIRST RECORD OF THE BUDGET FILE RECORDS NO STEP LENGTH: THE CSV COLUMNS OF THE "
            "TOTALS OF VOLUMES ARE LEFT EMPTY");
      } else {
        diag.note(textio::NoteKind::volumes_left_empty,
                  "PERIOD " + std::to_string(step.when.step.period) + " STEP " +
                      std::to_string(step.when.step.step) +
                      " HAS NO STEP LENGTH (NO COMPACT RECORD): THE CSV COLUMNS OF ITS VOLUMES ARE "
                      "LEFT EMPTY, AND THOSE OF THE TOTALS FROM THEN ON");
      }
    }
    ++n_;
    run_.add_step(figures, step.step_length, steps_[now], workers);
    return &steps_[now];
  }

 private:
  bool wanted_;
  bool notes_;
  bool every_step_;
  bool told_;
  std::size_t n_ = 0;  // steps added
  budget::RunVolumes run_;
  std::array<budget::StepVolumes, 2> steps_;
};

}  // namespace keduza::driver
