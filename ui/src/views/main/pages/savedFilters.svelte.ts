// The entry list's filters saved under a name, kept while the window lives.

import { appCommands } from '../../../core/commands';
import { LatestRequest } from '../../../kit/latest';
import type { SavedFilter } from '../../../core/wire';
import { savedFilterInput, type EntryFilter } from './entries';

export class SavedFilterStore {
  list = $state.raw<SavedFilter[]>([]);
  failed = $state(false);
  #request = new LatestRequest();

  /** Only the list asked for last is kept: one asked for before a save or delete would undo it. */
  load(): Promise<void> {
    return this.#request.run(
      () => appCommands.listSavedFilters(),
      (list) => {
        this.list = list;
        this.failed = false;
      },
      () => (this.failed = true),
    );
  }

  async save(name: string, filter: EntryFilter): Promise<void> {
    await appCommands.saveFilter(savedFilterInput(name, filter));
    await this.load();
  }

  async remove(filterId: string): Promise<void> {
    await appCommands.deleteSavedFilter(filterId);
    await this.load();
  }
}

export const savedFilters = new SavedFilterStore();
