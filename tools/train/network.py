"""The streaming click detector as a batch torch network.

Run over a whole stream at once it gives exactly the logits that the engine's
incremental network emits: the stem is a stride-4 convolution over the last
`STEM_K` samples (zeros before the stream), each residual block a causal
three-tap convolution over the block input 2d and d frames back, and every
history starts as zeros.
"""
import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

CHANNELS = 24
BLOCKS = 8
STEM_K = 8
STRIDE = 4
DELAY_SAMPLES = 512


class Block(nn.Module):
    def __init__(self, channels, dilation):
        super().__init__()
        self.dilation = dilation
        self.dil = nn.Conv1d(channels, channels, 3, dilation=dilation)
        self.mix = nn.Conv1d(channels, channels, 1)

    def forward(self, hidden):
        stacked = F.pad(hidden, (2 * self.dilation, 0))
        return F.relu(self.mix(F.relu(self.dil(stacked))) + hidden)


class Parvolin(nn.Module):
    def __init__(self, channels=CHANNELS, blocks=BLOCKS):
        super().__init__()
        self.stem = nn.Conv1d(3, channels, STEM_K, stride=STRIDE)
        self.blocks = nn.ModuleList(Block(channels, 2**i) for i in range(blocks))
        self.head1 = nn.Conv1d(channels, channels, 1)
        self.head2 = nn.Conv1d(channels, STRIDE, 1)

    def forward(self, rows):
        """rows [N, 3, T] (T a multiple of 4) -> logits [N, T]; logit L judges
        sample L - DELAY_SAMPLES."""
        hidden = F.relu(self.stem(F.pad(rows, (STEM_K - STRIDE, 0))))
        for block in self.blocks:
            hidden = block(hidden)
        frames = self.head2(F.relu(self.head1(hidden)))
        return frames.transpose(1, 2).reshape(rows.shape[0], -1)

    def tensors(self):
        """Named float32 arrays in the embedded model's names and shapes."""
        return {name: value.detach().cpu().numpy().astype(np.float32)
                for name, value in self.state_dict().items()}

    def load_tensors(self, tensors):
        self.load_state_dict({name: torch.from_numpy(np.asarray(value))
                              for name, value in tensors.items()})
